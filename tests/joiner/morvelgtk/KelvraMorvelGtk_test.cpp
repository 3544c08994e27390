// The real windows under a display (xvfb-run): the join window rebuilds a file when Unite is
// clicked through GTK, and each window and the about box is photographed for a look. Skipped
// without a display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>

#include "KelvraMorvelAbout.h"
#include "KelvraMorvelGtk.h"
#include "MorvelTestSupport.h"

// Last: the X11 headers define short macro names.
#include <gdk/gdkx.h>

namespace kelvra {
namespace {

using test::RunCommand;
using test::ShellQuote;

// The height of the result and status lines: three lines of text.
constexpr int kResultHeight = 52;

// The join window with its presenter, set up with a piece (and an output) and shown.
struct TJoinWindow {
  TJoinWindow(TJoinEnvironment environment, const std::string& piece, const std::string& output,
              bool overwrite)
      : presenter(environment), view(presenter) {
    presenter.AttachView(view);
    presenter.Setup(piece, output, overwrite, false);
    view.Show();
  }
  TfmMorvel presenter;
  TGtkJoinView view;
};

class GtkWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0' || !gtk_init_check(nullptr, nullptr)) {
      GTEST_SKIP() << "no display";
    }
    RunCommand("mkdir -p " + ShellQuote(KELVRA_ARTIFACTS));
  }
  // Runs the loop until the window is on screen, laid out after its last change and drawn: a few
  // frames of its clock (each lays out and paints what changed), with the server's answers to a
  // resize taken in between.
  void WaitShown(GtkWidget* widget) {
    test::IterateUntil(loop, [widget] { return gtk_widget_get_mapped(widget) != FALSE; });
    int frames = 0;
    const guint tick = gtk_widget_add_tick_callback(
        widget,
        [](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
          ++*static_cast<int*>(data);
          return G_SOURCE_CONTINUE;
        },
        &frames, nullptr);
    for (int round = 0; round < 3; ++round) {
      const int until = frames + 2;
      test::IterateUntil(loop, [&frames, until] { return frames >= until; });
      gdk_display_sync(gdk_display_get_default());
      for (int i = 0; i < 50 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
    }
    gtk_widget_remove_tick_callback(widget, tick);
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

  // Gives the window the keyboard as the user's click would, and presses keys (xdotool's names,
  // separated by blanks; none: only the keyboard) on it for real; returns once the window has
  // handled them.
  void PressKeys(GtkWidget* window, const std::string& keys) {
    const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(window));
    ASSERT_EQ(RunCommand("xdotool windowfocus --sync " + std::to_string(xid) +
                         (keys.empty() ? "" : " key --delay 20 " + keys))
                  .exitCode,
              0);
    gdk_display_sync(gdk_display_get_default());  // every key is on its way to us now
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }
  // Where a Tab took the focus, and whether that control showed it.
  struct TTabStop {
    GtkWidget* focus;
    bool isMarked;
  };
  // Presses Tab count times.
  std::vector<TTabStop> TabThrough(GtkWidget* window, int count) {
    std::vector<TTabStop> visited;
    for (int i = 0; i < count; ++i) {
      PressKeys(window, "Tab");
      GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
      visited.push_back({focus, focus != nullptr && ShowsFocus(focus)});
    }
    return visited;
  }
  // Whether the widget has the focus and draws its mark (the theme draws it for the focused
  // state while the window shows focus marks).
  static bool ShowsFocus(GtkWidget* widget) {
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(widget));
    return gtk_window_get_focus(window) == widget && gtk_window_get_focus_visible(window) &&
           (gtk_widget_get_state_flags(widget) & GTK_STATE_FLAG_FOCUSED) != 0;
  }
  // The focus stands on a control that shows it, never on a read-only text box, wherever Tab
  // leads; every control in controls is reached.
  static void ExpectMarkedTabStops(const std::vector<TTabStop>& visited, GtkWidget* textBox,
                                   std::initializer_list<GtkWidget*> controls) {
    for (const TTabStop& stop : visited) {
      ASSERT_NE(stop.focus, nullptr) << "the focus is nowhere";
      SCOPED_TRACE(G_OBJECT_TYPE_NAME(stop.focus));
      EXPECT_NE(stop.focus, textBox);
      EXPECT_NE(gtk_widget_get_parent(stop.focus), textBox);
      EXPECT_TRUE(stop.isMarked);
    }
    for (GtkWidget* control : controls) {
      EXPECT_TRUE(std::any_of(visited.begin(), visited.end(),
                              [control](const TTabStop& stop) { return stop.focus == control; }))
          << G_OBJECT_TYPE_NAME(control) << " is never reached";
    }
  }

  // Whether the button shows itself pressed: a key press activates it so, and it clicks when the
  // press ends.
  static bool IsPressed(GtkButton* button) {
    return (gtk_widget_get_state_flags(GTK_WIDGET(button)) & GTK_STATE_FLAG_ACTIVE) != 0;
  }

  // The widget's allocation in the coordinates of the window it lies in.
  static GdkRectangle PlaceIn(GtkWidget* widget, GtkWidget* window) {
    GdkRectangle place{0, 0, gtk_widget_get_allocated_width(widget),
                       gtk_widget_get_allocated_height(widget)};
    gtk_widget_translate_coordinates(widget, window, 0, 0, &place.x, &place.y);
    return place;
  }
  // The window keeps the width it is made with, and the buttons lie wholly inside it.
  static void ExpectWidthKept(GtkWidget* window, int width,
                              std::initializer_list<GtkButton*> buttons) {
    EXPECT_EQ(gtk_widget_get_allocated_width(window), width);
    for (GtkButton* button : buttons) {
      const GdkRectangle place = PlaceIn(GTK_WIDGET(button), window);
      SCOPED_TRACE(gtk_button_get_label(button));
      EXPECT_GE(place.x, 0);
      EXPECT_LE(place.x + place.width, width);
      EXPECT_GT(place.width, 0);
    }
  }

  // The progress bar is as wide as the field above it and the percent as wide as the field's
  // button: both rows have the same columns.
  static void ExpectColumnsOf(GtkWidget* window, GtkEntry* field, GtkButton* button,
                              GtkProgressBar* bar, GtkLabel* percent) {
    const GdkRectangle fieldPlace = PlaceIn(GTK_WIDGET(field), window);
    const GdkRectangle buttonPlace = PlaceIn(GTK_WIDGET(button), window);
    const GdkRectangle barPlace = PlaceIn(GTK_WIDGET(bar), window);
    const GdkRectangle percentPlace = PlaceIn(GTK_WIDGET(percent), window);
    EXPECT_EQ(barPlace.x, fieldPlace.x);
    EXPECT_EQ(barPlace.width, fieldPlace.width);
    EXPECT_EQ(percentPlace.x, buttonPlace.x);
    EXPECT_EQ(percentPlace.width, buttonPlace.width);
  }

  // Runs the loop until the join has ended and the window takes input again.
  void WaitForJoinEnd(TJoinWindow& join) {
    test::IterateUntil(loop, [&] { return !join.presenter.Running(); });
    test::IterateUntil(loop, [&] {
      return gtk_widget_get_sensitive(GTK_WIDGET(join.view.UniteButton())) != FALSE;
    });
  }

  TGLibMorvelLoop loop;
  TGtkMorvelDialogs dialogs;
  test::TRecordingDesktop desktop;
  test::TIdleTimers timers;
};

TEST_F(GtkWindowTest, JoinWindowUnitesWhenUniteIsClicked) {
  test::TSetFolder set(300000, 100000);
  TJoinWindow join({loop, dialogs, desktop, timers}, set.pieces[1], "", false);
  TfmMorvel& presenter = join.presenter;
  TGtkJoinView& view = join.view;
  WaitShown(GTK_WIDGET(view.Window()));
  Photograph(GTK_WIDGET(view.Window()), "join-window.png");
  ExpectColumnsOf(GTK_WIDGET(view.Window()), view.FolderEntry(), view.FolderButton(),
                  view.ProgressBar(), view.PercentLabel());
  gtk_button_clicked(view.UniteButton());
  WaitForJoinEnd(join);
  EXPECT_TRUE(set.SameAsSource(set.Rebuilt()));
  WaitShown(GTK_WIDGET(view.Window()));
  Photograph(GTK_WIDGET(view.Window()), "join-window-done.png");
  EXPECT_EQ(presenter.ExitCode(), 0);
}

// Enter in any field of the join window presses Unite, its default button: from each field in
// turn the file is rebuilt (replaced: no box asks).
TEST_F(GtkWindowTest, EnterInAJoinWindowFieldUnites) {
  test::TSetFolder set(300000, 100000);
  TJoinWindow join({loop, dialogs, desktop, timers}, set.pieces[1], "", true);
  TGtkJoinView& view = join.view;
  WaitShown(GTK_WIDGET(view.Window()));
  const struct {
    const char* label;
    GtkEntry* field;
  } cases[] = {{"piece", view.PieceEntry()}, {"folder", view.FolderEntry()},
               {"file name", view.NameEntry()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(set.Rebuilt());
    gtk_widget_grab_focus(GTK_WIDGET(c.field));
    gtk_widget_activate(GTK_WIDGET(c.field));
    ASSERT_TRUE(IsPressed(view.UniteButton()));
    test::IterateUntil(loop, [&] { return !IsPressed(view.UniteButton()); });
    WaitForJoinEnd(join);
    EXPECT_TRUE(set.SameAsSource(set.Rebuilt()));
    EXPECT_EQ(join.presenter.ExitCode(), 0);
  }
}

// A long word (a path or a message without blanks) and a long sentence.
std::string LongWord() { return "/" + std::string(150, 'w') + "/" + std::string(150, 'x'); }
std::string LongSentence() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "the piece could not be read ";
  return text;
}

// A long output path and long messages, which wrap: the window stays as wide as it is made (560
// client pixels) and Unite and Close stay reachable. The result line shows as much of the path
// as its three lines hold, and ends in an ellipsis.
TEST_F(GtkWindowTest, JoinWindowKeepsItsWidthWithLongPathsAndMessages) {
  test::TSetFolder set(300000, 100000);
  const std::string output =
      set.dir / (std::string(150, 'f') + "/" + std::string(150, 'g') + "/restored.bin");
  TJoinWindow join({loop, dialogs, desktop, timers}, set.pieces[1], output, false);
  TfmMorvel& presenter = join.presenter;
  TGtkJoinView& view = join.view;
  GtkWidget* window = GTK_WIDGET(view.Window());
  WaitShown(window);
  const int height = gtk_widget_get_allocated_height(window);
  ExpectWidthKept(window, 560, {view.UniteButton(), view.CloseButton()});
  gtk_button_clicked(view.UniteButton());
  WaitForJoinEnd(join);
  ASSERT_EQ(presenter.ExitCode(), 0);
  EXPECT_TRUE(set.SameAsSource(output));
  WaitShown(window);
  {
    SCOPED_TRACE("long output path");
    ExpectWidthKept(window, 560, {view.UniteButton(), view.CloseButton()});
    const std::string result = "Restored and checked against the original: " + output;
    EXPECT_EQ(gtk_label_get_text(view.ResultLabel()), result);
    PangoLayout* layout = gtk_label_get_layout(view.ResultLabel());
    EXPECT_EQ(pango_layout_get_line_count(layout), 3);
    EXPECT_TRUE(pango_layout_is_ellipsized(layout));
    EXPECT_EQ(LabelTooltip(view.ResultLabel()), result);
  }
  Photograph(window, "join-window-long-path.png");

  struct TCase {
    const char* label;
    std::function<void()> show;
  };
  const TCase cases[] = {
      {"message without blanks",
       [&] { view.SetResult("Unite not completed\n" + LongWord(), true); }},
      {"long sentence", [&] { view.SetResult(LongSentence(), true); }},
      {"piece line", [&] { view.SetPieceLine("Piece 1 of 3: " + LongWord()); }},
      {"detail", [&] { view.SetDetail(LongWord()); }},
      {"set listing", [&] { view.SetInfo("Original file: " + LongWord()); }},
      {"piece field", [&] { view.SetPiece(LongWord()); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    c.show();
    WaitShown(window);
    ExpectWidthKept(window, 560, {view.UniteButton(), view.CloseButton()});
    EXPECT_EQ(gtk_widget_get_allocated_height(window), height);
    EXPECT_LE(gtk_widget_get_allocated_height(GTK_WIDGET(view.ResultLabel())), kResultHeight);
  }
  // The result line's last text is cut after its lines; the tooltip shows it whole.
  view.SetResult(LongSentence(), true);
  WaitShown(window);
  EXPECT_EQ(LabelTooltip(view.ResultLabel()), LongSentence());
  Photograph(window, "join-window-long-texts.png");
}

// The top and bottom of the first line of the view's text that starts with start, in the
// coordinates of the view's visible area; false when there is none.
bool FindLine(GtkTextView* view, const std::string& start, int* top, int* bottom) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  for (int line = 0; line < gtk_text_buffer_get_line_count(buffer); ++line) {
    GtkTextIter from;
    GtkTextIter to;
    gtk_text_buffer_get_iter_at_line(buffer, &from, line);
    to = from;
    gtk_text_iter_forward_to_line_end(&to);
    gchar* text = gtk_text_buffer_get_text(buffer, &from, &to, FALSE);
    const bool found = std::string(text).rfind(start, 0) == 0;
    g_free(text);
    if (!found) continue;
    int y = 0;
    int height = 0;
    gtk_text_view_get_line_yrange(view, &from, &y, &height);
    GdkRectangle visible;
    gtk_text_view_get_visible_rect(view, &visible);
    *top = y - visible.y;
    *bottom = y + height - visible.y;
    return true;
  }
  return false;
}

// A failure that names a long path (a set in a folder with a long name) keeps to the result
// line's box: the set listing above keeps its height and its last line, the checksum, in view.
TEST_F(GtkWindowTest, LongFailureKeepsTheSetListingInView) {
  test::TSetFolder source(300000, 100000);
  const std::string folder =
      source.dir / (std::string(150, 'a') + "/" + std::string(150, 'b') + "/set");
  std::filesystem::create_directories(folder);
  const std::vector<std::string> pieces = test::SplitV4Set(source.Source(), folder, 100000);
  ASSERT_GE(pieces.size(), 2u);
  test::TScriptedDialogs scripted;  // nothing is to be asked: a box would be answered Cancel
  TJoinWindow join({loop, scripted, desktop, timers}, pieces[0], "", false);
  TfmMorvel& presenter = join.presenter;
  TGtkJoinView& view = join.view;
  GtkWidget* window = GTK_WIDGET(view.Window());
  GtkWidget* info = GTK_WIDGET(view.InfoView());
  WaitShown(window);
  const int windowHeight = gtk_widget_get_allocated_height(window);
  const int infoHeight = gtk_widget_get_allocated_height(info);
  int top = 0;
  int bottom = 0;
  ASSERT_TRUE(FindLine(view.InfoView(), "Checksum", &top, &bottom));
  ASSERT_LE(bottom, infoHeight) << "the listing does not show its checksum even at first";

  // The output's name is taken by a folder: the join cannot write it and says so, with the path.
  std::filesystem::create_directories(folder + "/data.bin");
  gtk_button_clicked(view.UniteButton());
  WaitForJoinEnd(join);
  WaitShown(window);
  Photograph(window, "join-window-long-failure.png");
  const std::string shown = gtk_label_get_text(view.ResultLabel());
  SCOPED_TRACE(shown);
  ASSERT_NE(presenter.ExitCode(), 0);
  const std::string whole = LabelTooltip(view.ResultLabel());
  EXPECT_EQ(whole.rfind("Unite not completed\n", 0), 0u) << whole;
  EXPECT_NE(whole.find(folder + "/data.bin"), std::string::npos) << whole;
  EXPECT_GE(whole.size(), 350u);
  EXPECT_EQ(gtk_widget_get_allocated_height(window), windowHeight);
  EXPECT_LE(gtk_widget_get_allocated_height(GTK_WIDGET(view.ResultLabel())), kResultHeight);
  EXPECT_EQ(gtk_widget_get_allocated_height(info), infoHeight);
  ASSERT_TRUE(FindLine(view.InfoView(), "Checksum", &top, &bottom));
  EXPECT_GE(top, 0);
  EXPECT_LE(bottom, gtk_widget_get_allocated_height(info));
  EXPECT_EQ(scripted.asked, std::vector<std::string>{});
}

// Counts Start clicks and ignores every other event.
class TIgnoredEvents : public TSfuViewEvents {
 public:
  void StartClicked() override { ++startClicks; }
  void CloseClicked() override {}
  void EscapePressed() override {}
  void CloseRequested() override {}
  void BrowseClicked() override {}
  void AboutClicked() override {}

  int startClicks = 0;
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
  ExpectColumnsOf(GTK_WIDGET(view.Window()), view.DestinationEntry(), view.BrowseButton(),
                  view.ProgressBar(), view.PercentLabel());
}

// The same for the Self-Uniting window (520 client pixels), whose header fills its width.
TEST_F(GtkWindowTest, SelfUnitingWindowKeepsItsWidthWithLongTexts) {
  TIgnoredEvents events;
  TGtkSfuView view(events);
  view.SetTitle("Holiday pictures");
  view.SetHeaderPicture("");
  view.SetLogText("Welcome!");
  view.SetDestination("/home/user/Downloads");
  view.SetVisible(true);
  GtkWidget* window = GTK_WIDGET(view.Window());
  WaitShown(window);
  const int height = gtk_widget_get_allocated_height(window);
  struct TCase {
    const char* label;
    std::function<void()> show;
  };
  const TCase cases[] = {
      {"status without blanks", [&] { view.SetStatus("Could not open " + LongWord(), true); }},
      {"failure over two lines",
       [&] { view.SetStatus("Unite not completed\nCould not open " + LongWord(), true); }},
      {"long sentence", [&] { view.SetStatus(LongSentence(), false); }},
      {"title", [&] { view.SetTitle(LongWord()); }},
      {"file line", [&] { view.SetFileLine("File name: " + LongWord()); }},
      {"piece line", [&] { view.SetPieceLine("Piece 2 of 9: " + LongWord()); }},
      {"detail", [&] { view.SetDetail(LongWord()); }},
      {"log", [&] { view.SetLogText(LongWord()); }},
      {"destination", [&] { view.SetDestination(LongWord()); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    c.show();
    WaitShown(window);
    ExpectWidthKept(window, 520, {view.StartButton(), view.CloseButton()});
    EXPECT_EQ(gtk_widget_get_allocated_width(view.HeaderWidget()), 520);
    EXPECT_EQ(gtk_widget_get_allocated_height(window), height);
    EXPECT_LE(gtk_widget_get_allocated_height(GTK_WIDGET(view.StatusLabel())), kResultHeight);
  }
  view.SetStatus(LongSentence(), true);
  WaitShown(window);
  EXPECT_EQ(LabelTooltip(view.StatusLabel()), LongSentence());
  view.SetStatus("Restored: " + LongWord(), false);
  WaitShown(window);
  EXPECT_EQ(LabelTooltip(view.StatusLabel()), "Restored: " + LongWord());
  view.SetStatus("Restored: /home/user/Downloads/pictures.tar", false);
  WaitShown(window);
  EXPECT_EQ(LabelTooltip(view.StatusLabel()), "");  // shown whole: no tooltip
  Photograph(window, "sfu-window-long-texts.png");
}

// Enter in a field presses the default button, Start, and does nothing while Start is disabled.
TEST_F(GtkWindowTest, EnterInTheDestinationPressesStartWhenItIsEnabled) {
  TIgnoredEvents events;
  TGtkSfuView view(events);
  view.SetDestination("/home/user/Downloads");
  view.EnableDestination(true);
  view.SetVisible(true);
  WaitShown(GTK_WIDGET(view.Window()));
  const struct {
    const char* label;
    bool isStartEnabled;
    int startClicks;
  } cases[] = {{"Start enabled", true, 1}, {"Start disabled", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    events.startClicks = 0;
    view.EnableStart(c.isStartEnabled);
    gtk_widget_grab_focus(GTK_WIDGET(view.DestinationEntry()));
    gtk_widget_activate(GTK_WIDGET(view.DestinationEntry()));
    if (IsPressed(view.StartButton())) {
      test::IterateUntil(loop, [&] { return !IsPressed(view.StartButton()); });
    }
    EXPECT_EQ(events.startClicks, c.startClicks);
  }
}

TEST_F(GtkWindowTest, AboutBoxShowsTheProduct) {
  GtkWidget* box = BuildAboutBox(nullptr);
  gtk_widget_show(box);
  WaitShown(box);
  Photograph(box, "about-box.png");
  EXPECT_GE(gtk_widget_get_allocated_width(box), kAboutMinClientWidth);
  // Close keeps 12 pixels to the right edge and 8 to the bottom edge.
  GtkWidget* close = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_CLOSE);
  ASSERT_NE(close, nullptr);
  const GdkRectangle place = PlaceIn(close, box);
  EXPECT_EQ(gtk_widget_get_allocated_width(box) - (place.x + place.width), 12);  // at 96 dpi
  EXPECT_EQ(gtk_widget_get_allocated_height(box) - (place.y + place.height), 8);
  EXPECT_GE(place.width, 96);
  EXPECT_GE(place.height, 28);
  gtk_widget_destroy(box);
}

// Keys only: Tab through the join window never stops on the set listing, a box that takes no
// keys and shows no focus; wherever it stops, the control shows the focus.
TEST_F(GtkWindowTest, TabInTheJoinWindowStopsOnMarkedControlsOnly) {
  test::TSetFolder set(300000, 100000);
  TJoinWindow join({loop, dialogs, desktop, timers}, set.pieces[1], "", false);
  TGtkJoinView& view = join.view;
  GtkWidget* window = GTK_WIDGET(view.Window());
  WaitShown(window);
  const std::vector<TTabStop> visited = TabThrough(window, 12);
  ExpectMarkedTabStops(visited, gtk_widget_get_parent(GTK_WIDGET(view.InfoView())),
                       {GTK_WIDGET(view.PieceEntry()), GTK_WIDGET(view.FolderEntry()),
                        GTK_WIDGET(view.NameEntry()), GTK_WIDGET(view.UniteButton()),
                        GTK_WIDGET(view.CloseButton())});
  for (int i = 0; i < 12 && gtk_window_get_focus(GTK_WINDOW(window)) !=
                                GTK_WIDGET(view.UniteButton());
       ++i) {
    PressKeys(window, "Tab");
  }
  WaitShown(window);
  Photograph(window, "join-window-focus-unite.png");
}

TEST_F(GtkWindowTest, TabInTheSelfUnitingWindowStopsOnMarkedControlsOnly) {
  TIgnoredEvents events;
  TGtkSfuView view(events);
  view.SetTitle("Holiday pictures");
  view.SetHeaderPicture("");
  view.SetLogText("Welcome! These are the pictures of our trip.\n\nPress Start to restore them.");
  view.SetDestination("/home/user/Downloads");
  view.EnableDestination(true);
  view.EnableStart(true);
  view.SetVisible(true);
  view.FocusStart();
  GtkWidget* window = GTK_WIDGET(view.Window());
  WaitShown(window);
  Photograph(window, "sfu-window-focus-start.png");
  const std::vector<TTabStop> visited = TabThrough(window, 8);
  ExpectMarkedTabStops(visited, gtk_widget_get_parent(GTK_WIDGET(view.LogView())),
                       {GTK_WIDGET(view.DestinationEntry()), GTK_WIDGET(view.BrowseButton()),
                        GTK_WIDGET(view.StartButton()), GTK_WIDGET(view.CloseButton())});
}

// A join started from the keyboard: Unite goes disabled under the focus, so Cancel takes it while
// the join runs (Escape then does nothing, Return would cancel); at the end it stays on the
// button, now Close, and Return closes the window.
TEST_F(GtkWindowTest, CloseHoldsTheFocusThroughAJoin) {
  test::TSetFolder set(300000, 100000);
  std::filesystem::rename(set.pieces[1], set.dir / "away.bin");  // a question stops the join
  test::TScriptedDialogs scripted;
  GtkWidget* focusWhileRunning = nullptr;
  std::string captionWhileRunning;
  TJoinWindow join({loop, scripted, desktop, timers}, set.pieces[0], "", false);
  TGtkJoinView& view = join.view;
  GtkWidget* window = GTK_WIDGET(view.Window());
  scripted.beforeAnswer = [&] {
    focusWhileRunning = gtk_window_get_focus(GTK_WINDOW(window));
    captionWhileRunning = gtk_button_get_label(view.CloseButton());
  };
  scripted.answers = {"Stop"};
  WaitShown(window);
  gtk_widget_grab_focus(GTK_WIDGET(view.UniteButton()));
  PressKeys(window, "Return");
  WaitForJoinEnd(join);
  ASSERT_EQ(scripted.asked.size(), 1u);
  EXPECT_EQ(captionWhileRunning, "Cancel");
  EXPECT_EQ(focusWhileRunning, GTK_WIDGET(view.CloseButton()));
  EXPECT_EQ(join.presenter.ExitCode(), kMorvelExitPieceProblem);
  WaitShown(window);
  Photograph(window, "join-window-focus-after-join.png");
  EXPECT_LE(gtk_widget_get_allocated_height(GTK_WIDGET(view.ResultLabel())), kResultHeight);
  ASSERT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), GTK_WIDGET(view.CloseButton()))
      << "Return would not close the window";
  EXPECT_TRUE(ShowsFocus(GTK_WIDGET(view.CloseButton())));
  EXPECT_STREQ(gtk_button_get_label(view.CloseButton()), "Close");
  PressKeys(window, "Return");
  test::IterateUntil(loop, [&] { return view.IsClosed(); });
}

// The about box opens on Close, its default button: Return closes it and opens no browser.
TEST_F(GtkWindowTest, ReturnClosesTheAboutBox) {
  GtkWidget* box = BuildAboutBox(nullptr);
  GtkWidget* close = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_CLOSE);
  int response = GTK_RESPONSE_NONE;
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog*, gint id, gpointer data) {
                     *static_cast<int*>(data) = id;
                   }),
                   &response);
  PresentWithFocusMark(GTK_WINDOW(box));
  WaitShown(box);
  PressKeys(box, "");
  WaitShown(box);
  Photograph(box, "about-box-focus.png");
  ASSERT_EQ(gtk_window_get_focus(GTK_WINDOW(box)), close) << "Return would not close the box";
  EXPECT_TRUE(gtk_window_get_focus_visible(GTK_WINDOW(box)));
  PressKeys(box, "Return");
  test::IterateUntil(loop, [&] { return response != GTK_RESPONSE_NONE; });
  EXPECT_EQ(response, GTK_RESPONSE_CLOSE);
  gtk_widget_destroy(box);
}

}  // namespace
}  // namespace kelvra
