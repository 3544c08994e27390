// The about box, and the built-in header pictures.

#include <gio/gio.h>

#include "KelvraMorvelAbout.h"
#include "KelvraMorvelGtk.h"

extern "C" {
extern const unsigned char kelvra_morvel_sfu_header[];
extern const unsigned char kelvra_morvel_sfu_header_end[];
extern const unsigned char kelvra_morvel_join_header[];
extern const unsigned char kelvra_morvel_join_header_end[];
}

namespace kelvra {

namespace {

// Opens the maker's page with the default browser; only a web address is ever opened.
void OpenMakerSite(const std::string& address) {
  if (address.rfind("https://", 0) != 0 && address.rfind("http://", 0) != 0) return;
  g_app_info_launch_default_for_uri(address.c_str(), nullptr, nullptr);
}

int NaturalWidth(GtkWidget* widget) {
  int minimum = 0;
  int natural = 0;
  gtk_widget_get_preferred_width(widget, &minimum, &natural);
  return natural;
}

}  // namespace

GdkPixbuf* LoadBuiltInHeader(THeaderPicture which) {
  const unsigned char* begin = which == THeaderPicture::kSelfUniting ? kelvra_morvel_sfu_header
                                                                     : kelvra_morvel_join_header;
  const unsigned char* end = which == THeaderPicture::kSelfUniting
                                 ? kelvra_morvel_sfu_header_end
                                 : kelvra_morvel_join_header_end;
  GInputStream* stream = g_memory_input_stream_new_from_data(begin, end - begin, nullptr);
  GdkPixbuf* picture = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  return picture;
}

GtkWidget* BuildAboutBox(GtkWindow* owner) {
  const TAboutContent content = AboutContent();
  GtkWidget* box = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(box), content.caption.c_str());
  gtk_window_set_transient_for(GTK_WINDOW(box), owner);
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(box), FALSE);
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER_ON_PARENT);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(box));
  gtk_container_set_border_width(GTK_CONTAINER(area), 0);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_margin_start(column, kAboutMargin);
  gtk_widget_set_margin_end(column, kAboutMargin);
  gtk_widget_set_margin_top(column, 20);
  gtk_box_pack_start(GTK_BOX(area), column, TRUE, TRUE, 0);

  GtkLabel* product = NewLabel(content.product);
  PangoAttrList* bold = pango_attr_list_new();
  pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  pango_attr_list_insert(bold, pango_attr_size_new(14 * PANGO_SCALE));
  gtk_label_set_attributes(product, bold);
  pango_attr_list_unref(bold);
  NoWrap(product);
  GtkLabel* purpose = NewLabel(content.purpose);
  GtkLabel* rights = NewLabel(content.rights);
  for (GtkLabel* label : {purpose, rights}) NoWrap(label);
  GtkWidget* link = gtk_link_button_new_with_label(content.address.c_str(), content.address.c_str());
  gtk_widget_set_tooltip_text(link, content.address.c_str());
  gtk_widget_set_halign(link, GTK_ALIGN_START);
  gtk_button_set_relief(GTK_BUTTON(link), GTK_RELIEF_NONE);
  g_signal_connect(link, "activate-link", G_CALLBACK(+[](GtkLinkButton* button, gpointer) {
                     OpenMakerSite(gtk_link_button_get_uri(button));
                     return TRUE;  // opened here, by our rule
                   }),
                   nullptr);

  struct TLine {
    GtkWidget* widget;
    int gap;
  };
  const TLine lines[] = {{GTK_WIDGET(product), 12}, {GTK_WIDGET(purpose), 6},
                         {GTK_WIDGET(rights), 6}, {link, 20}};
  int widest = 0;
  for (const TLine& line : lines) {
    gtk_widget_set_margin_bottom(line.widget, line.gap);
    gtk_box_pack_start(GTK_BOX(column), line.widget, FALSE, FALSE, 0);
    widest = std::max(widest, NaturalWidth(line.widget));
  }
  GtkWidget* close = gtk_dialog_add_button(GTK_DIALOG(box), content.closeButton.c_str(),
                                           GTK_RESPONSE_CLOSE);
  gtk_widget_set_size_request(close, 96, 28);
  // The dialog's button area has no edge of its own here: the button keeps its distances to the
  // box's edges itself, 8 below the last line, 12 from the right edge and 8 from the bottom.
  gtk_widget_set_margin_top(close, kAboutButtonGap);
  gtk_widget_set_margin_end(close, kAboutButtonRightMargin);
  gtk_widget_set_margin_bottom(close, kAboutButtonGap);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CLOSE);
  // The box opens on Close, its default button, so that Enter closes it; otherwise the first
  // control, the link, would take the focus and Enter would open the browser.
  gtk_window_set_focus(GTK_WINDOW(box), close);
  gtk_widget_set_size_request(box, AboutClientWidth(widest, 1.0), -1);
  gtk_widget_show_all(area);
  return box;
}

void ShowAboutBox(GtkWindow* owner) {
  GtkWidget* box = BuildAboutBox(owner);
  PresentWithFocusMark(GTK_WINDOW(box));
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

}  // namespace kelvra
