// The band's sizes and its key decisions.
#include <gtest/gtest.h>

#include "ieband/BandRules.h"

namespace ieband {
namespace {

using namespace plat::browser;

TEST(BandInfo, ScreenOf1024GivesMaximum874AndCapsATallForm) {
  DeskBandInfo info;
  info.dwMask = DBIM_MINSIZE | DBIM_MAXSIZE | DBIM_ACTUAL;
  // Screen height 1024 and a 600 by 2000 form: minimum height 25, maximum 874, step 1, and the
  // actual height capped to 874 while the width 600 is kept.
  FillBandInfo(info, 1024, BandPoint{600, 2000}, "IE Ombrix V3");
  EXPECT_EQ(info.ptMinSize, (BandPoint{-1, 25}));
  EXPECT_EQ(info.ptMaxSize, (BandPoint{-1, 874}));
  EXPECT_EQ(info.ptIntegral, (BandPoint{1, 1}));
  EXPECT_EQ(info.ptActual, (BandPoint{600, 874}));
  EXPECT_EQ(info.dwModeFlags, DBIMF_VARIABLEHEIGHT);
}

TEST(BandInfo, ActualSizeOnlyWithAFormAndBelowTheCapAsItIs) {
  DeskBandInfo none;
  none.ptActual = {7, 7};
  // No form leaves ptActual untouched; a 302-high form is below the cap and kept.
  FillBandInfo(none, 1024, std::nullopt, "x");
  EXPECT_EQ(none.ptActual, (BandPoint{7, 7})) << "without a form the actual size is left alone";
  DeskBandInfo small;
  FillBandInfo(small, 1024, BandPoint{600, 302}, "x");
  EXPECT_EQ(small.ptActual, (BandPoint{600, 302}));
}

TEST(BandInfo, TitleOnlyWhenAskedAndBackgroundColourAlwaysCleared) {
  struct Case {
    uint32_t mask;
    std::u16string title;
    uint32_t maskAfter;
    const char* why;
  } cases[] = {
      {DBIM_TITLE, u"IE Ombrix V3", DBIM_TITLE, "title asked"},
      {DBIM_MINSIZE, u"kept", DBIM_MINSIZE, "title not asked: untouched"},
      {DBIM_BKCOLOR | DBIM_TITLE, u"IE Ombrix V3", DBIM_TITLE, "the band keeps the default background"},
      {0x7F, u"IE Ombrix V3", 0x3F, "everything asked"},
  };
  for (const Case& c : cases) {
    DeskBandInfo info;
    info.dwMask = c.mask;
    info.wszTitle = u"kept";
    // Screen 768 and no form, so only the mask and the title matter.
    FillBandInfo(info, 768, std::nullopt, "IE Ombrix V3");
    EXPECT_EQ(info.wszTitle, c.title) << c.why;
    EXPECT_EQ(info.dwMask, c.maskAfter) << c.why;
  }
}

TEST(Accelerators, DecisionTable) {
  const uint32_t N = 'N';
  struct Case {
    uint32_t key;
    uint16_t shortcut;
    bool form, visible, focused;
    AcceleratorAction expected;
    const char* why;
  } cases[] = {
      {VK_TAB, VK_TAB, true, true, true, AcceleratorAction::LeaveToBrowser, "Tab moves the focus out"},
      {N, MakeShortcut(N, false, true, false), true, true, true, AcceleratorAction::LeaveToBrowser, "Ctrl+N"},
      {N, MakeShortcut(N, true, true, false), true, true, true, AcceleratorAction::Dispatch,
       "Ctrl+Shift+N is not the browser's: the focused grid gets it"},
      {N, MakeShortcut(N, true, true, false), true, true, false, AcceleratorAction::LeaveToBrowser,
       "Ctrl+Shift+N without a focused control"},
      {'O', 0x404F, true, true, true, AcceleratorAction::LeaveToBrowser, "Ctrl+O"},
      {'P', 0x4050, true, true, true, AcceleratorAction::LeaveToBrowser, "Ctrl+P"},
      {'I', 0x4049, true, true, true, AcceleratorAction::LeaveToBrowser, "Ctrl+I"},
      {'H', 0x4048, true, true, true, AcceleratorAction::LeaveToBrowser, "Ctrl+H"},
      {0x25, 0x8025, true, true, true, AcceleratorAction::LeaveToBrowser, "Alt+Left"},
      {0x27, 0x8027, true, true, true, AcceleratorAction::LeaveToBrowser, "Alt+Right"},
      {0x24, 0x8024, true, true, true, AcceleratorAction::LeaveToBrowser, "Alt+Home"},
      {0x74, 0x74, true, true, true, AcceleratorAction::LeaveToBrowser, "F5"},
      {0x7A, 0x7A, true, true, true, AcceleratorAction::LeaveToBrowser, "F11"},
      {VK_F12, VK_F12, true, true, false, AcceleratorAction::SendF12, "F12 in a visible band"},
      {VK_F12, VK_F12, true, false, false, AcceleratorAction::LeaveToBrowser, "F12 in a hidden band"},
      {VK_F12, VK_F12, false, true, false, AcceleratorAction::LeaveToBrowser, "F12 without a form"},
      {0x25, 0x25, true, true, false, AcceleratorAction::Dispatch, "arrow keys are below Delete"},
      {VK_DELETE, VK_DELETE, true, true, false, AcceleratorAction::LeaveToBrowser, "Delete is not below itself"},
      {'A', 'A', true, true, true, AcceleratorAction::Dispatch, "typing into the focused control"},
  };
  // The browser keeps Tab and its own shortcuts even with a focused control; F12 goes to the band
  // only with a visible form; keys below Delete reach the band without focus, while other keys
  // need a focused control.
  for (const Case& c : cases)
    EXPECT_EQ(DecideAccelerator(c.key, c.shortcut, c.form, c.visible, c.focused), c.expected) << c.why;
}

TEST(BandGrid, HeightBounds) {
  struct Case {
    int grid, form, expected;
    const char* why;
  } cases[] = {
      {200, 120, 30, "120 high: 20 would be left, the lower bound 30 wins"},
      {560, 600, 500, "600 high: capped at 500"},
      {300, 600, 300, "within the bounds: kept"},
      {10, 600, 30, "never below 30"},
  };
  for (const Case& c : cases) EXPECT_EQ(LimitBandGridHeight(c.grid, c.form), c.expected) << c.why;
}

}  // namespace
}  // namespace ieband
