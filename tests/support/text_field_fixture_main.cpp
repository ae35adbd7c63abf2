// A GTK 3 window with text fields for the accessibility tests: an entry, a text
// view and a password entry (and a button that holds no text). It takes the X
// focus itself, since the test display has no window manager.
//   orvane-text-field-fixture [--field entry|view|password|button] [--text TEXT]
//                             [--select START END] [--caret OFFSET] [--filler N]
//                             [--control FIFO]
// Offsets count characters. `--filler` puts N labels before the fields, to make
// the widget tree large. Lines read from the control FIFO:
//   focus entry|view|password|button
//   text TEXT          replaces the text of the focused field
//   select START END
//   caret OFFSET
//   show               prints "shown TEXT" with the focused field's text
// It prints "ready" once its window is mapped.

#include <gtk/gtk.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// `focused` is the field that the text, selection and caret commands act on. It is set by focus()
// and does not follow focus changes made by GTK or the user.
struct Fixture {
    GtkWidget* window = nullptr;
    GtkWidget* entry = nullptr;
    GtkWidget* view = nullptr;
    GtkWidget* password = nullptr;
    GtkWidget* button = nullptr;
    GtkWidget* focused = nullptr;
};

Fixture fixture;

GtkWidget* field_named(const std::string& name)
{
    if (name == "entry")
        return fixture.entry;
    if (name == "view")
        return fixture.view;
    if (name == "password")
        return fixture.password;
    if (name == "button")
        return fixture.button;
    // A wrong name ends the program, whether it came from the command line or from a control line.
    std::fprintf(stderr, "no field %s\n", name.c_str());
    std::exit(2);
}

void focus(GtkWidget* widget)
{
    fixture.focused = widget;
    gtk_widget_grab_focus(widget);
}

void set_text(const std::string& text)
{
    // A button is neither kind of widget, so the call leaves it alone.
    if (GTK_IS_ENTRY(fixture.focused))
        gtk_entry_set_text(GTK_ENTRY(fixture.focused), text.c_str());
    else if (GTK_IS_TEXT_VIEW(fixture.focused))
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(fixture.focused)), text.c_str(), -1);
}

std::string text_of_focused()
{
    // The entry owns this string, and the return value copies it. A password entry gives its real
    // text here, not the masking characters.
    if (GTK_IS_ENTRY(fixture.focused))
        return gtk_entry_get_text(GTK_ENTRY(fixture.focused));
    if (!GTK_IS_TEXT_VIEW(fixture.focused))
        return {};
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(fixture.focused));
    GtkTextIter from;
    GtkTextIter to;
    gtk_text_buffer_get_bounds(buffer, &from, &to);
    // FALSE leaves out text hidden by tags. The result is newly allocated, so it is copied and
    // then freed.
    gchar* text = gtk_text_buffer_get_text(buffer, &from, &to, FALSE);
    std::string copy = text;
    g_free(text);
    return copy;
}

void select(int start, int end)
{
    if (GTK_IS_EDITABLE(fixture.focused)) {
        // Entries implement GtkEditable, where a negative end means the end of the text.
        gtk_editable_select_region(GTK_EDITABLE(fixture.focused), start, end);
    } else if (GTK_IS_TEXT_VIEW(fixture.focused)) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(fixture.focused));
        GtkTextIter from;
        GtkTextIter to;
        gtk_text_buffer_get_iter_at_offset(buffer, &from, start);
        gtk_text_buffer_get_iter_at_offset(buffer, &to, end);
        // The first position becomes the cursor and the second the other end of the selection.
        // Passing `to` first puts the cursor at the end, so "select 1 3" leaves it at 3, as in an
        // entry.
        gtk_text_buffer_select_range(buffer, &to, &from);
    }
}

void run(const std::string& line)
{
    // Only the first space separates, so "text hello world" gives the verb "text" and the rest
    // "hello world". Without a space the whole line is the verb and the rest is empty, so a bare
    // "text" clears the field.
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "focus") {
        focus(field_named(rest));
    } else if (verb == "text") {
        set_text(rest);
    } else if (verb == "select") {
        int start = 0;
        int end = 0;
        // Unless both numbers parse, the selection stays as it was; the line is still answered
        // with "done".
        if (std::sscanf(rest.c_str(), "%d %d", &start, &end) == 2)
            select(start, end);
    } else if (verb == "caret") {
        const int at = std::atoi(rest.c_str());
        // A selection that starts and ends at the same offset is just a caret.
        select(at, at);
    } else if (verb == "show") {
        std::printf("shown %s\n", text_of_focused().c_str());
    }
}

gboolean on_control(GIOChannel* channel, GIOCondition, gpointer)
{
    // Takes every complete line that is waiting. The loop relies on the descriptor being
    // non-blocking: when nothing is left the read returns another status instead of stalling the
    // GTK main loop.
    for (;;) {
        gchar* line = nullptr;
        gsize length = 0;
        const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
        if (status != G_IO_STATUS_NORMAL || !line) {
            g_free(line);
            // TRUE keeps the watch installed for later lines.
            return TRUE;
        }
        std::string text(line, length);
        g_free(line);
        // The line comes with its terminator, which must go so that the "done" line repeats
        // exactly what was sent.
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        run(text);
        // Printed after the command ran, since the sender waits for this line and then reads the
        // output before it. The flush is needed because stdout is fully buffered when it goes to a
        // file.
        std::printf("done %s\n", text.c_str());
        std::fflush(stdout);
    }
}

gboolean on_map(GtkWidget* window, GdkEvent*, gpointer)
{
    // No window manager gives the focus here, so ask the server for it.
    gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
    std::puts("ready");
    std::fflush(stdout);
    // FALSE lets the other handlers of the event run too.
    return FALSE;
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    std::string field = "entry";
    std::string text;
    // -1 means that the option was not given, as offsets start at 0.
    int select_start = -1;
    int select_end = -1;
    int caret = -1;
    int filler = 0;
    const char* control = nullptr;
    // The bound guarantees one value after each flag. `--select` needs two and checks for itself:
    // with "--select 1 3", argc is 4 and i is 1, so i + 2 is 3 and fits.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--field")
            field = argv[++i];
        else if (flag == "--text")
            text = argv[++i];
        else if (flag == "--caret")
            caret = std::atoi(argv[++i]);
        else if (flag == "--filler")
            filler = std::atoi(argv[++i]);
        else if (flag == "--control")
            control = argv[++i];
        else if (flag == "--select" && i + 2 < argc) {
            select_start = std::atoi(argv[++i]);
            select_end = std::atoi(argv[++i]);
        }
    }

    fixture.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(fixture.window), "Text fields");
    gtk_window_set_default_size(GTK_WINDOW(fixture.window), 400, 300);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_container_add(GTK_CONTAINER(fixture.window), box);
    if (filler > 0) {
        GtkWidget* filler_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        for (int i = 0; i < filler; ++i)
            gtk_box_pack_start(GTK_BOX(filler_box), gtk_label_new("-"), FALSE, FALSE, 0);
        // The scrolled window caps the labels at a small height, so thousands of them enlarge the
        // widget tree without pushing the fields out of the window.
        GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_widget_set_size_request(scroller, -1, 60);
        gtk_container_add(GTK_CONTAINER(scroller), filler_box);
        gtk_box_pack_start(GTK_BOX(box), scroller, FALSE, FALSE, 0);
    }
    fixture.entry = gtk_entry_new();
    fixture.view = gtk_text_view_new();
    gtk_widget_set_size_request(fixture.view, -1, 80);
    fixture.password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(fixture.password), FALSE);
    fixture.button = gtk_button_new_with_label("Nothing");
    gtk_box_pack_start(GTK_BOX(box), fixture.entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), fixture.view, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), fixture.password, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), fixture.button, FALSE, FALSE, 0);

    // The focus comes first because the calls below act on the focused field, and the text comes
    // before the selection because offsets refer to the new text.
    focus(field_named(field));
    if (!text.empty())
        set_text(text);
    // A selection wins over a caret. With neither, an entry gets its cursor after the last
    // character, which is what position -1 means.
    if (select_start >= 0)
        select(select_start, select_end);
    else if (caret >= 0)
        select(caret, caret);
    else if (GTK_IS_EDITABLE(fixture.focused))
        gtk_editable_set_position(GTK_EDITABLE(fixture.focused), -1);

    if (control) {
        // Opening for writing as well keeps the FIFO from reporting end of file when the other
        // side closes. on_control needs O_NONBLOCK to leave its loop.
        const int fd = ::open(control, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            std::perror(control);
            return 2;
        }
        GIOChannel* channel = g_io_channel_unix_new(fd);
        // The channel now owns the descriptor. The watch holds its own reference, so dropping ours
        // below does not close it.
        g_io_channel_set_close_on_unref(channel, TRUE);
        g_io_add_watch(channel, G_IO_IN, on_control, nullptr);
        g_io_channel_unref(channel);
    }

    // Connected before the window is shown, and after the control channel is set up, so whoever
    // sees "ready" can send commands at once.
    g_signal_connect(fixture.window, "map-event", G_CALLBACK(on_map), nullptr);
    g_signal_connect(fixture.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(fixture.window);
    gtk_main();
    return 0;
}
