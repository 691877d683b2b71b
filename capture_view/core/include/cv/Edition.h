// The edition the views are built for: the stand-alone program or the browser add-on. Only the
// program's start-up reads the process-wide flag (wi::IsIEAddon, see cv::CurrentEdition) and hands the
// edition down to what it builds.
#pragma once

namespace cv {

enum class Edition { Standalone, Addon };

}  // namespace cv
