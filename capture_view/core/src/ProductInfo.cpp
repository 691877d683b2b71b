// The values come from the build (compile definitions of this file, capture_view/CMakeLists.txt).
#include "cv/ProductInfo.h"

namespace cv {

// Each accessor only wraps its build-time definition, so changing a value means changing the
// build, not this code.
std::string_view BuildFileVersion() { return OMBRIX_FILE_VERSION; }
std::string_view ProductName() { return OMBRIX_PRODUCT_NAME; }
std::string_view HomePageUrl() { return OMBRIX_HOME_URL; }
std::string_view SupportMailAddress() { return OMBRIX_SUPPORT_MAIL; }
std::string_view FullEditionUpdateUrl() { return OMBRIX_UPDATE_URL_FULL; }
std::string_view StandaloneEditionUpdateUrl() { return OMBRIX_UPDATE_URL_STANDALONE; }
std::string_view AddonEditionUpdateUrl() { return OMBRIX_UPDATE_URL_ADDON; }
std::string_view OtherProductUpdateUrl() { return OMBRIX_UPDATE_URL_OTHER; }
std::string_view OtherProductFilePrefix() { return OMBRIX_OTHER_PRODUCT_PREFIX; }

}  // namespace cv
