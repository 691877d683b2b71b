/*
 * Switches the process's shared settings into add-on mode for as long as the object lives. The
 * constructor saves the current controller, the add-on flag, the views' capture controller and
 * edition, the URL cache and the exception handler before replacing them. It also installs the
 * add-on's dispatcher, request builder and auto-update UI. The destructor puts the saved values
 * back. CreateOmbrixBandFactory makes the band's form.
 */
#include "ieband/AddonGraph.h"

#include "cv/AutoUpdate.h"
#include "cv/ViewManager.h"
#include "cvqt/forms/RequestBuilderForm.h"
#include "cvqt/forms/ViewTools.h"
#include "cvqt/utils/GuiDispatcher.h"
#include "cvqt/utils/SlotGuard.h"
#include "ieband/BandForm.h"
#include "ombrix/WinInetUrlCache.h"
#include "plat/UrlCache.h"
#include "wi/OmbrixType.h"
#include "wi/ProcessFiles.h"

namespace ieband {

// The previous controller and add-on flag are read in the initializer list, so they are saved
// before the body's first two calls overwrite them.
TAddonGraph::TAddonGraph(vx::Ref<wi::IwiOmbrixType> controller)
    : controller_(std::move(controller)), previousController_(wi::OmbrixType()), previousIsAddon_(wi::IsIEAddon()) {
  wi::SetIsIEAddon(true);
  wi::SetOmbrixType(controller_);
  // The views start, stop and clear capture through the add-on's controller and show its store.
  cv::THttpViewManager& views = cv::GetViewManager();
  previousViewsController_ = views.CaptureController();
  previousEdition_ = views.GetEdition();
  views.SetEdition(cv::Edition::AddOn);
  views.SetCaptureController(controller_);
  views.SetDispatcher(cvqt::NewQtGuiDispatcher());
  cvqt::InstallRequestBuilder(views);
  cv::GetAutoUpdateDataModule().SetAddonMode(true);
  cvqt::InstallAutoUpdateUi();
  previousCache_ = plat::SetUrlCache(std::make_shared<ombrix::WinInetUrlCache>());
  previousHandler_ = cvqt::SetApplicationExceptionHandler(
      [](QWidget*, const std::exception& e) { TOmbrix_BandForm::ApplicationEvents1Exception(e); });
}

// Puts the saved values back in the reverse order of the constructor, starting with the handler it
// set last.
TAddonGraph::~TAddonGraph() {
  cvqt::SetApplicationExceptionHandler(std::move(previousHandler_));
  plat::SetUrlCache(previousCache_);
  cv::GetViewManager().SetCaptureController(previousViewsController_);
  cv::GetViewManager().SetEdition(previousEdition_);
  wi::SetOmbrixType(previousController_);
  wi::SetIsIEAddon(previousIsAddon_);
}

// Each form the factory makes is a new TOmbrix_BandForm with the host's window as its parent.
vx::Ref<TDeskBandFactory> CreateOmbrixBandFactory() {
  return CreateDeskBandFactory([](QWidget* parent) -> TDeskBandForm* { return new TOmbrix_BandForm(parent); });
}

}  // namespace ieband
