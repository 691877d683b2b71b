// Main of the Qt views' benchmarks: an offscreen application, then the benchmarks.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "vx/GenUtil.h"
#include "wi/Model.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  vx::InitFoundation();
  wi::InitModel();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
