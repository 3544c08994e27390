// The thin GTK views of the Self-Uniting window and the join window.

#include <gdk/gdkkeysyms.h>

#include "KelvraI18n.h"
#include "KelvraMorvelGtk.h"
#include "KelvraMorvelProgram.h"

namespace kelvra {

namespace {

// Both sizes are in pixels, but the two heights count differently: the Self-Uniting window's 536
// includes its header picture, while the join window adds its header's height on top of its 536.
constexpr int kSfuClientWidth = 520;
constexpr int kSfuClientHeight = 536;
constexpr int kJoinClientWidth = 560;
constexpr int kJoinClientHeight = 536;
constexpr int kBorder = 10;
constexpr int kStatusHeight = 52;
// The status and result lines show at most this many lines of text (their 52 pixels), the
// Self-Uniting title at most two: a longer text is cut at its end and shown whole in the tooltip.
constexpr int kStatusLines = 3;
constexpr int kTitleLines = 2;

// Builds a hidden window of a fixed size. The size request is a minimum, not an exact size: a
// window that may not be resized takes the size its contents ask for, so a child that asks for
// more still widens or heightens it. The type hint has to be set before the window is first shown.
GtkWindow* NewFixedWindow(int width, int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), MorvelCaption().c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_widget_set_size_request(window, width, height);
  return GTK_WINDOW(window);
}

GtkWidget* NewColumn() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_set_border_width(GTK_CONTAINER(box), kBorder);
  return box;
}

GtkWidget* NewRow() { return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6); }

// A bar and the percent text at its right, in the columns of a field and its button above them:
// the percent as wide as button, so that the bar is as wide as the field and their edges line up.
GtkWidget* NewProgressRow(GtkProgressBar** bar, GtkLabel** percent, GtkButton* button) {
  // With the button at its minimum of 96 pixels in the 520 pixel window, the percent gets 96 too,
  // and the bar keeps 520 - 2 * 10 (borders) - 6 (gap) - 96 = 398, the same as the field above.
  GtkWidget* row = NewRow();
  GtkWidget* progress = gtk_progress_bar_new();
  gtk_widget_set_valign(progress, GTK_ALIGN_CENTER);
  *bar = GTK_PROGRESS_BAR(progress);
  *percent = NewLineLabel(PANGO_ELLIPSIZE_END);
  // Right-aligned, so the text ends at the button's right edge and does not jump sideways when it
  // goes from one digit to two.
  gtk_label_set_xalign(*percent, 1.0f);
  GtkSizeGroup* column = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
  gtk_size_group_add_widget(column, GTK_WIDGET(button));
  gtk_size_group_add_widget(column, GTK_WIDGET(*percent));
  g_object_unref(column);  // the widgets keep it
  Pack(row, progress, true);
  Pack(row, GTK_WIDGET(*percent));
  return row;
}

// About at the left, the other two at the right.
GtkWidget* NewButtonRow(GtkButton* about, GtkButton* main, GtkButton* close) {
  GtkWidget* row = NewRow();
  Pack(row, GTK_WIDGET(about));
  // Widgets packed from the end fill the row from right to left, so close goes in first to be
  // outermost and main lands at its left.
  gtk_box_pack_end(GTK_BOX(row), GTK_WIDGET(close), FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(row), GTK_WIDGET(main), FALSE, FALSE, 0);
  // gtk_window_set_default() accepts only a widget with this flag, so the constructors call it
  // after this row is built.
  gtk_widget_set_can_default(GTK_WIDGET(main), TRUE);
  return row;
}

// Ties a click to a handler that takes a typed object instead of GTK's untyped pointer. Callers
// name F explicitly because the compiler cannot deduce it from a lambda; once F is known, a lambda
// without captures converts to the function pointer. self is not owned and must outlive the
// button.
template <class F>
void OnClick(GtkButton* button, F* self, void (*handler)(F*)) {
  struct TThunk {
    F* self;
    void (*handler)(F*);
  };
  // The thunk lives on the heap because clicks come long after this call returns. The closure owns
  // it: the last callback deletes it when the button goes away or the handler is disconnected. The
  // unary plus turns the lambda into a plain function pointer, which the G_CALLBACK cast needs.
  g_signal_connect_data(
      button, "clicked",
      G_CALLBACK(+[](GtkButton*, gpointer data) {
        auto* thunk = static_cast<TThunk*>(data);
        thunk->handler(thunk->self);
      }),
      new TThunk{self, handler},
      [](gpointer data, GClosure*) { delete static_cast<TThunk*>(data); }, GConnectFlags{});
}

// GTK owns the returned characters and may change them with the next edit, so the text is copied
// into a string.
std::string EntryText(GtkEntry* entry) { return gtk_entry_get_text(entry); }

}  // namespace

// ---- Self-Uniting window --------------------------------------------------------------------

TGtkSfuView::TGtkSfuView(TSfuViewEvents& viewEvents)
    : events(viewEvents), header(std::make_unique<THeaderPane>()) {
  window = NewFixedWindow(kSfuClientWidth, kSfuClientHeight);
  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), outer);
  Pack(outer, header->Widget());
  GtkWidget* column = NewColumn();
  // The column takes the height the header leaves, and within it only the memo expands. A taller
  // header or a second title line therefore shrinks the memo and not the controls.
  Pack(outer, column, true);

  lblTitle = NewLinesLabel(kTitleLines);
  PangoAttrList* bold = pango_attr_list_new();
  pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  // An absolute size is counted in device units, so the title is 15 pixels high whatever the font
  // resolution.
  pango_attr_list_insert(bold, pango_attr_size_new_absolute(15 * PANGO_SCALE));
  // SetLabelText() replaces a label's whole attribute list and would drop this face, which is why
  // SetTitle() sets the text directly. The label holds its own reference to the list, so ours is
  // released below.
  gtk_label_set_attributes(lblTitle, bold);
  pango_attr_list_unref(bold);
  Pack(column, GTK_WIDGET(lblTitle));
  Pack(column, NewMemo(&memText), true);

  Pack(column, GTK_WIDGET(NewLabel(Translate("Destination folder"))));
  GtkWidget* destRow = NewRow();
  edDest = NewEntry();
  btnBrowse = NewButton(Translate("Browse\u2026"));
  Pack(destRow, GTK_WIDGET(edDest), true);
  Pack(destRow, GTK_WIDGET(btnBrowse));
  Pack(column, destRow);
  stFile = NewLineLabel(PANGO_ELLIPSIZE_MIDDLE);
  stPiece = NewLineLabel(PANGO_ELLIPSIZE_MIDDLE);
  Pack(column, GTK_WIDGET(stFile));
  Pack(column, GTK_WIDGET(stPiece));
  Pack(column, NewProgressRow(&pbTotal, &stPercent, btnBrowse));
  stDetail = NewLineLabel(PANGO_ELLIPSIZE_END);
  stStatus = NewLinesLabel(kStatusLines);
  // The room for the status is reserved even while it is empty, so a message that appears does not
  // push the controls above it. The -1 leaves the width free, and the alignment below starts a
  // short text at the top of that room.
  gtk_widget_set_size_request(GTK_WIDGET(stStatus), -1, kStatusHeight);
  gtk_label_set_yalign(stStatus, 0.0f);
  Pack(column, GTK_WIDGET(stDetail));
  Pack(column, GTK_WIDGET(stStatus));

  GtkButton* btnAbout = NewButton(Translate("About Kelvra"));
  btnStart = NewButton(Translate("Start"));
  btnClose = NewButton(Translate("Close"));
  Pack(column, NewButtonRow(btnAbout, btnStart, btnClose));
  gtk_window_set_default(window, GTK_WIDGET(btnStart));

  OnClick<TSfuViewEvents>(btnStart, &events, [](TSfuViewEvents* e) { e->StartClicked(); });
  OnClick<TSfuViewEvents>(btnClose, &events, [](TSfuViewEvents* e) { e->CloseClicked(); });
  OnClick<TSfuViewEvents>(btnBrowse, &events, [](TSfuViewEvents* e) { e->BrowseClicked(); });
  OnClick<TSfuViewEvents>(btnAbout, &events, [](TSfuViewEvents* e) { e->AboutClicked(); });
  // If this handler returned FALSE, GTK would destroy the window, while the fields and the
  // destructor still use it.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     static_cast<TSfuViewEvents*>(data)->CloseRequested();
                     return TRUE;  // the run decides; the window never closes itself
                   }),
                   &events);
  // The window sees a key before the focused widget does. Returning FALSE lets other keys go on to
  // the fields and buttons; TRUE ends the handling of Escape here.
  g_signal_connect(window, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer data) -> gboolean {
                     if (key->keyval != GDK_KEY_Escape) return FALSE;
                     static_cast<TSfuViewEvents*>(data)->EscapePressed();
                     return TRUE;
                   }),
                   &events);
  // Start stays disabled until EnableStart(true).
  gtk_widget_set_sensitive(GTK_WIDGET(btnStart), FALSE);
  // Shows the contents but not the window, which waits for SetVisible(true). The header is exempt
  // from this call and stays hidden until SetPicture() gets a picture.
  gtk_widget_show_all(outer);
}

// Destroys all the child widgets with the window. The header pane, a member, goes after this body
// and still holds its own reference to its drawing area, so its cleanup finds a live widget.
TGtkSfuView::~TGtkSfuView() { gtk_widget_destroy(GTK_WIDGET(window)); }

void TGtkSfuView::SetCaption(const std::string& text) {
  gtk_window_set_title(window, text.c_str());
}
// The title keeps its bold face: only the text changes.
void TGtkSfuView::SetTitle(const std::string& text) { gtk_label_set_text(lblTitle, text.c_str()); }
// Falls back to the built-in picture when the path is empty or the file cannot be loaded; the
// reason for a failed load is not reported. If there is no built-in picture either, the pane
// hides. The header may take at most a third of the window, 536 / 3 = 178 pixels.
void TGtkSfuView::SetHeaderPicture(const std::string& path) {
  GdkPixbuf* picture = nullptr;
  if (!path.empty()) picture = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (picture == nullptr) picture = LoadBuiltInHeader(THeaderPicture::kSelfUniting);
  header->SetPicture(picture, kSfuClientWidth, kSfuClientHeight / 3);
  // The pane took its own reference, so the one from loading is released here.
  if (picture != nullptr) g_object_unref(picture);
}
// Replaces the whole memo and scrolls to its end, so the caller passes the full log each time and
// not just the new lines.
void TGtkSfuView::SetLogText(const std::string& text) { SetMemoText(memText, text); }
void TGtkSfuView::SetFileLine(const std::string& text) { SetLabelText(stFile, text); }
void TGtkSfuView::SetPieceLine(const std::string& text) { SetLabelText(stPiece, text); }
void TGtkSfuView::SetPercent(const std::string& text) { SetLabelText(stPercent, text); }
void TGtkSfuView::SetDetail(const std::string& text) { SetLabelText(stDetail, text); }
// The colour is set anew with each call, so a later status without isError clears the red.
void TGtkSfuView::SetStatus(const std::string& text, bool isError) {
  SetLabelText(stStatus, text, isError);
}
// GTK wants a fraction from 0 to 1: 37 gives 0.37, -5 gives 0 and 250 gives 1.
void TGtkSfuView::SetProgress(int32_t percent) {
  gtk_progress_bar_set_fraction(pbTotal, std::clamp(percent, 0, 100) / 100.0);
}
void TGtkSfuView::SetDestination(const std::string& folder) {
  gtk_entry_set_text(edDest, folder.c_str());
}
std::string TGtkSfuView::Destination() { return EntryText(edDest); }
// The field and its Browse button change together, so that neither way of picking a folder stays
// open alone. Destination() still reads a disabled field.
void TGtkSfuView::EnableDestination(bool enabled) {
  gtk_widget_set_sensitive(GTK_WIDGET(edDest), enabled);
  gtk_widget_set_sensitive(GTK_WIDGET(btnBrowse), enabled);
}
void TGtkSfuView::EnableStart(bool enabled) {
  gtk_widget_set_sensitive(GTK_WIDGET(btnStart), enabled);
}
void TGtkSfuView::EnableClose(bool enabled) {
  gtk_widget_set_sensitive(GTK_WIDGET(btnClose), enabled);
}
void TGtkSfuView::SetCloseCaption(const std::string& text) {
  gtk_button_set_label(btnClose, text.c_str());
}
// GTK ignores a focus request for a disabled widget, so enable the button first.
void TGtkSfuView::FocusStart() { gtk_widget_grab_focus(GTK_WIDGET(btnStart)); }
void TGtkSfuView::FocusClose() { gtk_widget_grab_focus(GTK_WIDGET(btnClose)); }
// Hiding keeps the widgets and their texts, so the window can be shown again as it was.
void TGtkSfuView::SetVisible(bool visible) {
  if (visible) {
    PresentWithFocusMark(window);
  } else {
    gtk_widget_hide(GTK_WIDGET(window));
  }
}
void TGtkSfuView::ShowAbout() { ShowAboutBox(window); }

// ---- Join window ------------------------------------------------------------------------------

TGtkJoinView::TGtkJoinView(TfmMorvel& presenter)
    : events(presenter), header(std::make_unique<THeaderPane>()) {
  // The picture comes before the window because its height decides the window's: a header of 90
  // pixels makes 536 + 90 = 626, and no picture gives 0 and leaves 536.
  GdkPixbuf* picture = LoadBuiltInHeader(THeaderPicture::kJoinWindow);
  const int headerHeight = header->SetPicture(picture, kJoinClientWidth, 0);
  if (picture != nullptr) g_object_unref(picture);
  window = NewFixedWindow(kJoinClientWidth, kJoinClientHeight + headerHeight);
  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), outer);
  Pack(outer, header->Widget());
  GtkWidget* column = NewColumn();
  Pack(outer, column, true);

  Pack(column, GTK_WIDGET(NewLabel(Translate("Piece file"))));
  GtkWidget* pieceRow = NewRow();
  edPiece = NewEntry();
  btnPiece = NewButton(Translate("Browse\u2026"));
  Pack(pieceRow, GTK_WIDGET(edPiece), true);
  Pack(pieceRow, GTK_WIDGET(btnPiece));
  Pack(column, pieceRow);
  Pack(column, NewMemo(&memInfo), true);
  Pack(column, GTK_WIDGET(NewLabel(Translate("Destination folder"))));
  GtkWidget* folderRow = NewRow();
  edFolder = NewEntry();
  btnFolder = NewButton(Translate("Browse\u2026"));
  Pack(folderRow, GTK_WIDGET(edFolder), true);
  Pack(folderRow, GTK_WIDGET(btnFolder));
  Pack(column, folderRow);
  Pack(column, GTK_WIDGET(NewLabel(Translate("File name"))));
  edName = NewEntry();
  Pack(column, GTK_WIDGET(edName));
  cbOverwrite = GTK_TOGGLE_BUTTON(
      gtk_check_button_new_with_label(Translate("Replace the output file if it exists").c_str()));
  Pack(column, GTK_WIDGET(cbOverwrite));
  stPiece = NewLineLabel(PANGO_ELLIPSIZE_MIDDLE);
  Pack(column, GTK_WIDGET(stPiece));
  // The percent takes its width from the folder's Browse button, the nearest one above it.
  Pack(column, NewProgressRow(&pbTotal, &stPercent, btnFolder));
  stDetail = NewLineLabel(PANGO_ELLIPSIZE_END);
  stResult = NewLinesLabel(kStatusLines);
  gtk_widget_set_size_request(GTK_WIDGET(stResult), -1, kStatusHeight);
  gtk_label_set_yalign(stResult, 0.0f);
  Pack(column, GTK_WIDGET(stDetail));
  Pack(column, GTK_WIDGET(stResult));
  GtkButton* btnAbout = NewButton(Translate("About Kelvra"));
  btnUnite = NewButton(Translate("Unite"));
  btnClose = NewButton(Translate("Close"));
  Pack(column, NewButtonRow(btnAbout, btnUnite, btnClose));
  gtk_window_set_default(window, GTK_WIDGET(btnUnite));

  OnClick<TfmMorvel>(btnUnite, &events, [](TfmMorvel* p) { p->UniteClicked(); });
  OnClick<TfmMorvel>(btnClose, &events, [](TfmMorvel* p) { p->CloseClicked(); });
  OnClick<TfmMorvel>(btnPiece, &events, [](TfmMorvel* p) { p->PieceBrowseClicked(); });
  OnClick<TfmMorvel>(btnFolder, &events, [](TfmMorvel* p) { p->FolderBrowseClicked(); });
  OnClick<TfmMorvel>(btnAbout, &events, [](TfmMorvel* p) { p->AboutClicked(); });
  // This handler runs before the entry's own, which presses the default button. Enter in the piece
  // field therefore reports the edited path first and clicks Unite after it.
  g_signal_connect(edPiece, "activate", G_CALLBACK(+[](GtkEntry*, gpointer data) {
                     static_cast<TfmMorvel*>(data)->PieceEditingDone();
                   }),
                   &events);
  // Covers leaving the field by Tab or mouse, and also the whole window losing the focus, so
  // PieceEditingDone() can come repeatedly with the same text. FALSE lets the entry do its own
  // focus handling.
  g_signal_connect(edPiece, "focus-out-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<TfmMorvel*>(data)->PieceEditingDone();
                     return FALSE;
                   }),
                   &events);
  // Gets the view and not the presenter, because it needs both: the presenter decides, and the
  // view closes. TRUE is right in either case, since CloseWindow() has already destroyed the
  // window or it is to stay.
  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* view = static_cast<TGtkJoinView*>(data);
                     if (view->events.CloseRequested()) view->CloseWindow();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer data) -> gboolean {
                     if (key->keyval != GDK_KEY_Escape) return FALSE;
                     static_cast<TfmMorvel*>(data)->EscapePressed();
                     return TRUE;
                   }),
                   &events);
  // Mapping happens inside Show(), so Shown() runs before Show() returns.
  g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<TfmMorvel*>(data)->Shown();
                   }),
                   &events);
  // Files dropped on the window arrive as a URI list.
  gtk_drag_dest_set(GTK_WIDGET(window), GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
  // Fills the target list that the call above left empty, so that call must come first. Its
  // default behaviour also requests the data and finishes the drag, which is why the handler below
  // does neither.
  gtk_drag_dest_add_uri_targets(GTK_WIDGET(window));
  g_signal_connect(window, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint,
                                  GtkSelectionData* data, guint, guint, gpointer self) {
                     // Null when the data holds no URI list; the loop is then skipped and
                     // FilesDropped() gets an empty list.
                     gchar** uris = gtk_selection_data_get_uris(data);
                     std::vector<std::string> paths;
                     for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
                       // Undoes the URI's escapes, so %20 becomes a space. A URI that is not a
                       // local file gives null and is left out, so there may be fewer paths than
                       // items dropped.
                       gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
                       if (path != nullptr) paths.emplace_back(path);
                       g_free(path);
                     }
                     g_strfreev(uris);
                     static_cast<TfmMorvel*>(self)->FilesDropped(paths);
                   }),
                   &events);
  gtk_widget_show_all(outer);
}

// The window is already gone if CloseWindow() ran.
TGtkJoinView::~TGtkJoinView() {
  if (window != nullptr) gtk_widget_destroy(GTK_WIDGET(window));
}

void TGtkJoinView::Show() { PresentWithFocusMark(window); }
// Setting the text from code does not trigger PieceEditingDone(), which comes only from Enter or a
// loss of focus.
void TGtkJoinView::SetPiece(const std::string& path) { gtk_entry_set_text(edPiece, path.c_str()); }
std::string TGtkJoinView::Piece() { return EntryText(edPiece); }
void TGtkJoinView::SetInfo(const std::string& text) { SetMemoText(memInfo, text); }
void TGtkJoinView::SetFolder(const std::string& folder) {
  gtk_entry_set_text(edFolder, folder.c_str());
}
std::string TGtkJoinView::Folder() { return EntryText(edFolder); }
void TGtkJoinView::SetName(const std::string& name) { gtk_entry_set_text(edName, name.c_str()); }
std::string TGtkJoinView::Name() { return EntryText(edName); }
void TGtkJoinView::SetOverwrite(bool checked) {
  gtk_toggle_button_set_active(cbOverwrite, checked ? TRUE : FALSE);
}
bool TGtkJoinView::Overwrite() { return gtk_toggle_button_get_active(cbOverwrite) != FALSE; }
void TGtkJoinView::SetPieceLine(const std::string& text) { SetLabelText(stPiece, text); }
// Moves only the bar; the text beside it changes through SetPercent().
void TGtkJoinView::SetProgress(int32_t percent) {
  gtk_progress_bar_set_fraction(pbTotal, std::clamp(percent, 0, 100) / 100.0);
}
void TGtkJoinView::SetPercent(const std::string& text) { SetLabelText(stPercent, text); }
void TGtkJoinView::SetDetail(const std::string& text) { SetLabelText(stDetail, text); }
void TGtkJoinView::SetResult(const std::string& text, bool isError) {
  SetLabelText(stResult, text, isError);
}
// Covers everything that feeds a join, Unite included. Close is left out because EnableClose()
// controls it separately, and About stays usable throughout.
void TGtkJoinView::EnableEditing(bool enabled) {
  for (GtkWidget* widget :
       {GTK_WIDGET(edPiece), GTK_WIDGET(btnPiece), GTK_WIDGET(edFolder), GTK_WIDGET(btnFolder),
        GTK_WIDGET(edName), GTK_WIDGET(cbOverwrite), GTK_WIDGET(btnUnite)}) {
    gtk_widget_set_sensitive(widget, enabled);
  }
}
void TGtkJoinView::EnableClose(bool enabled) {
  gtk_widget_set_sensitive(GTK_WIDGET(btnClose), enabled);
}
void TGtkJoinView::SetCloseCaption(const std::string& text) {
  gtk_button_set_label(btnClose, text.c_str());
}
void TGtkJoinView::FocusClose() { gtk_widget_grab_focus(GTK_WIDGET(btnClose)); }
// May be called more than once. The field is cleared before the window is hidden and destroyed, so
// a nested call or the destructor finds null and does not destroy it twice. The other widget
// fields are not cleared, so the view's setters and getters must not be used after this.
void TGtkJoinView::CloseWindow() {
  if (window == nullptr) return;
  GtkWindow* closing = window;
  window = nullptr;
  gtk_widget_hide(GTK_WIDGET(closing));
  gtk_widget_destroy(GTK_WIDGET(closing));
}
void TGtkJoinView::ShowAbout() { ShowAboutBox(window); }

}  // namespace kelvra
