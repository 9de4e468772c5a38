// The references of the desktop benchmark (bench/bench_desktop):
//   desktop_reference FILE_URI   the least a WebKitGTK program does to show a page, one window
//       with one web view loading the given index.html from a file. It prints "loaded" when the
//       page has finished loading (after its load event), as mirevol-bench does.
//   desktop_reference --durable-write DIR BYTES COUNT   COUNT durable writes of BYTES bytes to
//       DIR/state.json by the same system calls as the shell's atomic writer (a fresh temporary
//       file beside it, written, synced, closed, renamed over it, the folder synced), timed here;
//       prints the mean milliseconds of one. The part of state_write that is the disk's.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static bool durable_write(const std::string& dir, const std::string& body) {
  std::string tmpl = dir + "/.state.json.XXXXXX";
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  for (std::size_t done = 0; done < body.size();) {
    const ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    if (n <= 0) return ::close(fd), false;
    done += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  if (::close(fd) != 0 || !synced || ::rename(tmpl.c_str(), (dir + "/state.json").c_str()) != 0) return false;
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  const bool ok = ::fsync(dfd) == 0;
  ::close(dfd);
  return ok;
}

static int durable_writes(const char* dir, long bytes, long count) {
  const std::string body(static_cast<std::size_t>(bytes), 'x');
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (long i = 0; i < count; ++i) {
    if (!durable_write(dir, body)) {
      std::perror(dir);
      return 1;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  const double ms =
      static_cast<double>(t1.tv_sec - t0.tv_sec) * 1e3 + static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e6;
  std::printf("%.4f\n", ms / static_cast<double>(count));
  return 0;
}

static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("loaded\n");
  std::fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--durable-write") == 0)
    return durable_writes(argv[2], std::atol(argv[3]), std::max(1L, std::atol(argv[4])));
  if (argc < 2) {
    std::fprintf(stderr, "usage: desktop_reference FILE_URI | --durable-write DIR BYTES COUNT\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 860);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
