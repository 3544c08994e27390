// The GTK widget on a real X server: a window with the viewer, a real pointer click on a link,
// the posted events and the reported link, and a screenshot of the window. Without a display the
// test starts itself again under xvfb-run.
#include "KelvraMarkdownGtk.h"

#include "KelvraMarkdownRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::RunCommand;
using test::ShellQuote;

// True when this process has a display; otherwise runs the current test under xvfb-run and
// reports its result.
bool HaveDisplayOrRerun() {
  // Also the way out for the child, because xvfb-run sets DISPLAY for the command it starts.
  if (std::getenv("DISPLAY")) return true;
  // The parent sets this variable for the child. If there is still no display, the child fails
  // here instead of starting yet another copy of itself.
  if (std::getenv("KELVRA_XVFB_CHILD")) {
    ADD_FAILURE() << "no display under xvfb-run";
    return false;
  }
  if (RunCommand("command -v xvfb-run >/dev/null").exitCode != 0) {
    ADD_FAILURE() << "xvfb-run is not installed";
    return false;
  }
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  // Suite and test name together limit the child to the test that is running now.
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  // The path uses this process's own number because /proc/self would mean whichever process opens
  // it, not the test. Joining stderr to stdout puts both into the output that is searched and
  // reported below.
  const std::string command = "KELVRA_XVFB_CHILD=1 xvfb-run -a -s '-screen 0 800x600x24' /proc/" +
                              std::to_string(getpid()) + "/exe --gtest_filter=" +
                              ShellQuote(filter) + " 2>&1";
  // Two servers started at once may pick the same display number: the loser tries again.
  test::TCommandResult run = RunCommand(command);
  // Runs again just when the child failed before printing gtest's start line, so a test that did
  // start and then failed is not repeated. With the first run that makes four tries at most.
  for (int retry = 0; retry < 3 && run.exitCode != 0 &&
                      run.output.find("[ RUN      ]") == std::string::npos;
       ++retry) {
    run = RunCommand(command);
  }
  // The child's exit code stands for the test result, and its output becomes the failure message.
  EXPECT_EQ(0, run.exitCode) << run.output;
  // False even after a good run: the child has done the work, and the caller must return without
  // touching GTK.
  return false;
}

// Runs the main loop until done() holds, at most a bounded number of rounds.
template <typename TDone>
bool Pump(TDone done) {
  // Sleeps 1 ms per round, so it waits for at least 1.5 seconds before giving up. The condition is
  // called several times per round and must therefore have no side effects.
  for (int i = 0; i < 1500 && !done(); ++i) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (done()) break;
    g_usleep(1000);
  }
  // Asks once more, so a condition met in the last round still counts.
  return done();
}

// A left-button event delivered through GTK's own event dispatch, as the X server's would be.
void Button(GdkWindow* window, GdkEventType type, int x, int y) {
  GdkEvent* event = gdk_event_new(type);
  // Freeing the event releases its window, so the event needs a reference of its own.
  event->button.window = GDK_WINDOW(g_object_ref(window));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = x;
  event->button.y = y;
  event->button.button = 1;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  // GTK looks for pointer grabs through the event's device, which a hand-made event doesn't have
  // until it is set.
  gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Lets pending redraws and resizes run.
void Settle() {
  // Has no condition to wait for, so it runs a fixed 50 rounds of 2 ms, at least a tenth of a
  // second, which also catches work queued by earlier work.
  for (int i = 0; i < 50; ++i) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(2000);
  }
}

TEST(MarkdownGtk, ClickOnALinkIsReported) {
  // Without a display the child has already run this test, so nothing is left to do here.
  if (!HaveDisplayOrRerun()) return;
  // Returns false on failure, where gtk_init would end the process.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Viewer");
  // Held by pointer so that the object can be destroyed at a chosen moment, after its window.
  auto widget = std::make_unique<TMarkdownWidget>(360, 240, kMarkdownFlatScrollBar);
  // The timer is expected to run as soon as a viewer exists.
  EXPECT_TRUE(MarkdownTimerRunning());
  gtk_container_add(GTK_CONTAINER(window), widget->Widget());
  std::vector<TMarkdownPosted> posted;
  widget->SetEventHandler([&](TMarkdownPosted event) { posted.push_back(event); });
  widget->Viewer().SetAttribute(8, 1);
  widget->Viewer().SetText(
      u"# Installation\n"
      u"Read the [licence terms](https://example.org/licence \"Licence\") before you go on.\n\n"
      u"- [x] Program files\n- [ ] Desktop shortcut\n\n"
      u"!!! info Note\nThe program needs 20 MB.\n!!!\n");
  gtk_widget_show_all(window);
  GtkWidget* area = widget->Widget();
  // The click needs the area's GdkWindow, which doesn't exist until the widget has been realized.
  ASSERT_TRUE(Pump([&] { return gtk_widget_get_mapped(area) && gtk_widget_get_window(area); }));
  Settle();

  const TMarkdownDocument& doc = widget->Viewer().Document();
  ASSERT_EQ(1u, doc.Links.size());
  const Link_Structure& link = doc.Links[0];
  // The link's rectangle is what the click aims at; a width above 0 shows that the page has been
  // laid out.
  ASSERT_GT(link.Width, 0);
  // Aims at the middle of the link: with X 40 and Width 60 the click lands at 70.
  const int x = static_cast<int>(link.X + link.Width / 2);
  const int y = static_cast<int>(link.Y + link.Height / 2);
  GdkWindow* gdkWindow = gtk_widget_get_window(area);
  Button(gdkWindow, GDK_BUTTON_PRESS, x, y);
  // Waits until the press has been taken in before the button is released.
  ASSERT_TRUE(Pump([&] { return doc.Links[0].Pressed == 1; }));
  Button(gdkWindow, GDK_BUTTON_RELEASE, x, y);
  ASSERT_TRUE(Pump([&] { return posted.size() >= 2; }));
  // Compares the whole list, so the order counts and a third event would fail the test.
  EXPECT_EQ((std::vector<TMarkdownPosted>{TMarkdownPosted::kLinkEvent,
                                          TMarkdownPosted::kControlEvent}),
            posted);
  EXPECT_EQ(u"https://example.org/licence", widget->Viewer().Link());

  // The screenshot shows a drawn page, not an empty window.
  Settle();
  GdkWindow* top = gtk_widget_get_window(window);
  // The returned picture belongs to the caller and is released below.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(top, 0, 0, gdk_window_get_width(top),
                                               gdk_window_get_height(top));
  ASSERT_NE(nullptr, shot);
  test::TScopedTempDir dir;
  const std::string png = dir / "viewer.png";
  ASSERT_TRUE(gdk_pixbuf_save(shot, png.c_str(), "png", nullptr, nullptr));
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_read_pixels(shot);
  int dark = 0;
  for (int row = 0; row < gdk_pixbuf_get_height(shot); ++row) {
    // Rows can be padded, so each one starts at a multiple of the row stride and not at width
    // times channels.
    const guchar* p = pixels + row * gdk_pixbuf_get_rowstride(shot);
    for (int column = 0; column < gdk_pixbuf_get_width(shot); ++column, p += channels) {
      // Counts a pixel when red, green and blue are all below 96: (80,80,80) counts, (80,80,120)
      // does not.
      if (p[0] < 96 && p[1] < 96 && p[2] < 96) ++dark;
    }
  }
  EXPECT_GT(dark, 500);  // text was drawn
  g_object_unref(shot);
  // The check of the PNG is extra and is skipped where the tool is not installed.
  if (RunCommand("command -v pngcheck >/dev/null").exitCode == 0) {
    EXPECT_EQ(0, RunCommand("pngcheck -q " + ShellQuote(png)).exitCode);
  }
  // The screenshot stays beside the test (or in KELVRA_KEEP_PICTURES) to be looked at.
  const char* keep = std::getenv("KELVRA_KEEP_PICTURES");
  const std::string shots = keep != nullptr ? keep : "screenshots";
  std::filesystem::create_directories(shots);
  RunCommand("cp " + ShellQuote(png) + " " + ShellQuote(shots + "/gtk-viewer.png"));

  // Destroying the window first leaves a viewer that no longer draws; then the object goes.
  gtk_widget_destroy(window);
  // The viewer object outlives its GTK widget here, and a redraw in that state has to do no harm.
  widget->Viewer().Redraw();
  widget.reset();
  // The timer is stopped explicitly, after the last viewer has gone.
  StopMarkdownTimer();
  EXPECT_FALSE(MarkdownTimerRunning());
}

// Dialog windows as the registry sees them: fixed containers by window number.
class TFakeDialogs final : public TMarkdownRegistry::THost {
 public:
  // Destroying the top-level windows takes the containers and canvases inside them along.
  ~TFakeDialogs() override {
    for (auto& [number, window] : windows) gtk_widget_destroy(window);
  }
  // Files the window and its fixed container under the same number; canvases are placed in the
  // container, sizes are asked of the window.
  GtkWidget* AddWindow(int64_t number) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), fixed);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    windows[number] = window;
    fixeds[number] = fixed;
    return window;
  }
  // Hands out 100 first, well away from the numbers that the test picks itself.
  int64_t FreeControlNumber() override { return nextNumber++; }
  int64_t CurrentWindow() override { return current; }
  // No canvas is ever found, so asking for an existing one has to fail.
  GtkWidget* ExistingCanvas(int64_t) override { return nullptr; }
  bool AddCanvas(int64_t window, int64_t, GtkWidget* canvas, int64_t x, int64_t y) override {
    // An unknown window is refused, which the registry passes on as a result of 0.
    if (!fixeds.count(window)) return false;
    gtk_fixed_put(GTK_FIXED(fixeds[window]), canvas, static_cast<int>(x), static_cast<int>(y));
    gtk_widget_show(canvas);
    return true;
  }
  // Reports the numbers set by the test instead of the real GTK size, so a resize can be played
  // through without a window manager.
  bool WindowSize(int64_t window, int64_t* width, int64_t* height) override {
    if (!windows.count(window)) return false;
    *width = windowWidth;
    *height = windowHeight;
    return true;
  }
  void Post(int64_t window, int64_t number, TMarkdownPosted event) override {
    // Only records the event, with the window and control it was meant for.
    posted.push_back({window, number, event});
  }

  struct TPostedEvent {
    int64_t window, number;
    TMarkdownPosted event;
  };
  std::vector<TPostedEvent> posted;
  std::map<int64_t, GtkWidget*> windows, fixeds;
  int64_t nextNumber = 100;
  int64_t current = 1;
  int64_t windowWidth = 400, windowHeight = 300;
};

TEST(MarkdownGtk, RegistryOperations) {
  if (!HaveDisplayOrRerun()) return;
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  TFakeDialogs dialogs;
  GtkWidget* first = dialogs.AddWindow(1);
  dialogs.AddWindow(2);
  // Declared after the host, so it is destroyed first, while the windows of its remaining viewer
  // still exist.
  TMarkdownRegistry registry(dialogs);
  // The first -1 asks the host for a free number, which gives 100; the last one means the current
  // window, which is 1.
  const int64_t a = registry.MarkdownGadget(-1, 10, 10, 300, 120, kMarkdownAutoResize, -1);
  EXPECT_EQ(100, a);
  EXPECT_EQ(7, registry.MarkdownGadget(7, 10, 140, 300, 100, 0, 1));
  EXPECT_EQ(0, registry.MarkdownGadget(7, 0, 0, 10, 10, 0, 1));          // number taken
  // Fails because the host knows no canvas with this number.
  EXPECT_EQ(0, registry.MarkdownGadget(8, 0, 0, 10, 10, kMarkdownExistingCanvas, 1));
  EXPECT_EQ(0, registry.MarkdownGadget(9, 0, 0, 10, 10, 0, 5));          // no such window
  EXPECT_EQ(9, registry.MarkdownGadget(9, 0, 0, 100, 50, 0, 2));
  EXPECT_EQ(u"", registry.GetMarkdownLink(a));
  // An unknown number gives the same empty text as a viewer on which no link has been clicked.
  EXPECT_EQ(u"", registry.GetMarkdownLink(12345));
  EXPECT_EQ(0, registry.SetMarkdownText(12345, u"nothing", ""));
  EXPECT_EQ(0, registry.SetMarkdownFolder(a, "/docs"));
  // The missing slash at the end of the folder is added.
  EXPECT_EQ("/docs/", registry.Find(a)->Viewer().Folder());
  registry.SetMarkdownText(a, u"[go](https://example.org/go)", "");
  registry.SetMarkdownFont(a, "Arial", 12);
  registry.SetMarkdownAttribute(a, 8, 1);
  // Setting attribute 8 to 1 shows up as the scroll bar's style.
  EXPECT_EQ(1, registry.Find(a)->Viewer().ScrollBar().style);
  gtk_widget_show_all(first);
  Settle();

  TMarkdownWidget* widget = registry.Find(a);
  const Link_Structure& link = widget->Viewer().Document().Links.at(0);
  GdkWindow* gdkWindow = gtk_widget_get_window(widget->Widget());
  ASSERT_NE(nullptr, gdkWindow);
  // Two pixels in from the corner is enough to hit the link.
  Button(gdkWindow, GDK_BUTTON_PRESS, static_cast<int>(link.X + 2), static_cast<int>(link.Y + 2));
  Button(gdkWindow, GDK_BUTTON_RELEASE, static_cast<int>(link.X + 2), static_cast<int>(link.Y + 2));
  ASSERT_TRUE(Pump([&] { return dialogs.posted.size() >= 2; }));
  // The event must carry the control number and window of the viewer that was clicked, because one
  // host serves several viewers.
  EXPECT_EQ(a, dialogs.posted[0].number);
  EXPECT_EQ(1, dialogs.posted[0].window);
  EXPECT_EQ(TMarkdownPosted::kLinkEvent, dialogs.posted[0].event);
  EXPECT_EQ(TMarkdownPosted::kControlEvent, dialogs.posted[1].event);
  EXPECT_EQ(u"https://example.org/go", registry.GetMarkdownLink(a));

  // An auto-resizing viewer follows the window's growth.
  dialogs.windowWidth = 450;
  dialogs.windowHeight = 340;
  // The window is now 50 wider and 40 higher than at creation, so the viewer of 300 by 120 has to
  // request 350 by 160.
  registry.WindowResized(1);
  int requestedWidth = 0, requestedHeight = 0;
  gtk_widget_get_size_request(widget->Widget(), &requestedWidth, &requestedHeight);
  EXPECT_EQ(350, requestedWidth);
  EXPECT_EQ(160, requestedHeight);
  gtk_widget_get_size_request(registry.Find(7)->Widget(), &requestedWidth, &requestedHeight);
  // Viewer 7 was created without the resize flag and keeps its width.
  EXPECT_EQ(300, requestedWidth);

  // Closing window 1 removes both of its viewers and leaves the other window's.
  registry.UnbindMarkdownEvents(1);
  EXPECT_EQ(nullptr, registry.Find(a));
  EXPECT_EQ(nullptr, registry.Find(7));
  EXPECT_NE(nullptr, registry.Find(9));
  // The link reported earlier is gone together with its viewer.
  EXPECT_EQ(u"", registry.GetMarkdownLink(a));
  StopMarkdownTimer();
}

}  // namespace
}  // namespace kelvra
