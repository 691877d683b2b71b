// The browser's toolbar buttons as programs register them.
//
// A button is a key below HKLM "Software\Microsoft\Internet Explorer\Extensions", named by the
// button's GUID, with text values. Our web host puts in each window's toolbar every button whose
// "CLSID" is kButtonShowsBarClsid and whose "Default Visible" is "Yes": its text "ButtonText", its tip
// "ToolTip", and a click shows or hides the band of class "BandCLSID" (as ShowBrowserBar does).
// Buttons of other kinds (a script or a program to run) are not shown: the host runs nothing a
// registration names but a band.
#pragma once

namespace plat::browser {

inline constexpr char kBrowserExtensionsKey[] = "Software\\Microsoft\\Internet Explorer\\Extensions";
// The class of toolbar buttons that show an explorer bar.
inline constexpr char kButtonShowsBarClsid[] = "{E0DD6CAB-2D10-11D2-8F1A-0000F87ABD16}";

}  // namespace plat::browser
