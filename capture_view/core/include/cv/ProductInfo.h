// The product's build settings that the views show or use: the version of this build, the home page
// and support mail address of the about box, and the update information addresses
// (cmake/OmbrixVersionInfo.cmake sets them).
#pragma once

#include <string_view>

namespace cv {

// "3.0.0.0": the project's version with four parts, as the modules' version blocks hold it.
std::string_view BuildFileVersion();
std::string_view ProductName();
std::string_view HomePageUrl();
std::string_view SupportMailAddress();

// The update information file of each edition, the other product's, and that product's five-character
// file-name prefix.
std::string_view FullEditionUpdateUrl();
std::string_view StandaloneEditionUpdateUrl();
std::string_view AddonEditionUpdateUrl();
std::string_view OtherProductUpdateUrl();
std::string_view OtherProductFilePrefix();

// The module files whose presence in the module's folder tells the installed edition.
inline constexpr std::string_view kStandaloneModuleFile = "OmbrixStdV3";
inline constexpr std::string_view kAddonModuleFile = "libIEOmbrixV3.so";

}  // namespace cv
