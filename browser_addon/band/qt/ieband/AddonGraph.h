// The add-on's object graph, built in one place. The library IEOmbrixV3 makes it once, when the host
// asks for its first band (the views need the host's application object), and keeps it for the life
// of the process; tests make it the same way before they show a band, and it puts back what it
// replaced when it goes.
//
// What it wires:
// - the model in the add-on edition (wi::SetIsIEAddon): requests are read as the add-on captures them;
// - the process's capture controller (given: the library's is the add-on's capture core), which the
//   view manager starts, stops and clears capture through and whose store the band's views show;
// - the view manager in the add-on edition, with the GUI thread's dispatcher and the request builder;
// - the handler of errors that reach the application: traced only (TOmbrix_BandForm's
//   ApplicationEvents1Exception);
// - the update check in add-on mode with its GUI (its automatic check starts from a band's settings);
// - the URL cache of the HTTP layer the host browser loads pages through (ombrix::WinInetUrlCache):
//   the requests' cache snapshots, the Tools menu's cache and cookie tools and the end of the
//   in-memory cookie session act on it.
//
// Threads: the host's GUI thread only.
#pragma once

#include <memory>

#include "cv/Edition.h"
#include "cvqt/utils/SlotGuard.h"
#include "ieband/DeskBand.h"
#include "vx/GenUtil.h"

namespace plat {
class IUrlCache;
}
namespace wi {
struct IwiOmbrixType;
}

namespace ieband {

class TAddonGraph {
 public:
  explicit TAddonGraph(vx::Ref<wi::IwiOmbrixType> controller);
  ~TAddonGraph();
  TAddonGraph(const TAddonGraph&) = delete;
  TAddonGraph& operator=(const TAddonGraph&) = delete;

  wi::IwiOmbrixType& Controller() const noexcept { return *controller_; }

 private:
  vx::Ref<wi::IwiOmbrixType> controller_;
  vx::Ref<wi::IwiOmbrixType> previousController_;
  bool previousIsAddon_;
  vx::Ref<wi::IwiOmbrixType> previousViewsController_;
  cv::Edition previousEdition_{};
  std::shared_ptr<plat::IUrlCache> previousCache_;
  cvqt::ApplicationExceptionHandler previousHandler_;
};

// The band's class factory: each band shows a TOmbrix_BandForm over the process's graph.
vx::Ref<TDeskBandFactory> CreateOmbrixBandFactory();

}  // namespace ieband
