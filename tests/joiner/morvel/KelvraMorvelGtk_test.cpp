// The real windows under a display (xvfb-run): the join window rebuilds a file when Unite is
// clicked through GTK, and each window and the about box is photographed for a look. Skipped
// without a display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "KelvraMorvelAbout.h"
#include "KelvraMorvelGtk.h"
#include "MorvelTestSupport.h"

// Last: the X11 headers define short macro names.
#include <gdk/gdkx.h>

namespace kelvra {
namespace {

using test::RunCommand;
using test::ShellQuote;

class GtkWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0' || !gtk_init_check(nullptr, nullptr)) {
      GTEST_SKIP() << "no display";
    }
    RunCommand("mkdir -p " + ShellQuote(KELVRA_ARTIFACTS));
  }
  // Runs the loop until the window is on screen and drawn.
  void WaitShown(GtkWidget* widget) {
    test::IterateUntil(loop, [widget] { return gtk_widget_get_mapped(widget) != FALSE; });
    for (int i = 0; i < 50 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
    gdk_display_sync(gdk_display_get_default());
    for (int i = 0; i < 50 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
  }
  // Photographs the window into the artifacts folder and checks that it shows something: many
  // colours (text, picture, controls), not one blank fill.
  void Photograph(GtkWidget* widget, const std::string& name) {
    const std::string path = std::string(KELVRA_ARTIFACTS) + "/" + name;
    const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(widget));
    ASSERT_EQ(RunCommand("import -window " + std::to_string(xid) + " " + ShellQuote(path)).exitCode,
              0);
    const std::string colours =
        RunCommand("identify -format %k " + ShellQuote(path)).output;
    EXPECT_GT(std::atoi(colours.c_str()), 20) << name << " looks blank";
    const std::string size = RunCommand("identify -format %w " + ShellQuote(path)).output;
    EXPECT_GE(std::atoi(size.c_str()), 380) << name;
  }

  TGLibMorvelLoop loop;
  TGtkMorvelDialogs dialogs;
  test::TRecordingDesktop desktop;
  test::TIdleTimers timers;
};

TEST_F(GtkWindowTest, JoinWindowUnitesWhenUniteIsClicked) {
  test::TSetFolder set(300000, 100000);
  TfmMorvel presenter({loop, dialogs, desktop, timers});
  TGtkJoinView view(presenter);
  presenter.AttachView(view);
  presenter.Setup(set.pieces[1], "", false, false);
  view.Show();
  WaitShown(GTK_WIDGET(view.Window()));
  Photograph(GTK_WIDGET(view.Window()), "join-window.png");
  gtk_button_clicked(view.UniteButton());
  test::IterateUntil(loop, [&] { return !presenter.Running(); });
  test::IterateUntil(loop, [&] {
    return gtk_widget_get_sensitive(GTK_WIDGET(view.UniteButton())) != FALSE;
  });
  EXPECT_TRUE(set.SameAsSource(set.Rebuilt()));
  WaitShown(GTK_WIDGET(view.Window()));
  Photograph(GTK_WIDGET(view.Window()), "join-window-done.png");
  EXPECT_EQ(presenter.ExitCode(), 0);
}

class TIgnoredEvents : public TSfuViewEvents {
 public:
  void StartClicked() override {}
  void CloseClicked() override {}
  void EscapePressed() override {}
  void CloseRequested() override {}
  void BrowseClicked() override {}
  void AboutClicked() override {}
};

TEST_F(GtkWindowTest, SelfUnitingWindowShowsTheSet) {
  TIgnoredEvents events;
  TGtkSfuView view(events);
  view.SetTitle("Holiday pictures");
  view.SetHeaderPicture("");
  view.SetLogText("Welcome! These are the pictures of our trip.\n\nPress Start to restore them.");
  view.SetFileLine("File name: pictures.tar");
  view.SetDestination("/home/user/Downloads");
  view.EnableDestination(true);
  view.EnableStart(true);
  view.SetProgress(40);
  view.SetPercent("40 %");
  view.SetStatus("The output file already exists: /home/user/Downloads/pictures.tar", true);
  view.SetVisible(true);
  WaitShown(GTK_WIDGET(view.Window()));
  Photograph(GTK_WIDGET(view.Window()), "sfu-window.png");
}

TEST_F(GtkWindowTest, AboutBoxShowsTheProduct) {
  GtkWidget* box = BuildAboutBox(nullptr);
  gtk_widget_show(box);
  WaitShown(box);
  Photograph(box, "about-box.png");
  EXPECT_GE(gtk_widget_get_allocated_width(box), kAboutMinClientWidth);
  gtk_widget_destroy(box);
}

}  // namespace
}  // namespace kelvra
