// Launches a program and reports how long after exec the screen first shows
// what is expected: each point given with --expect must have its colour, and
// each point given with --differ must not. The screen is read straight from
// the X server (no compositor on the test display), so nothing in the
// program under test is asked or changed. Then ends the program and waits
// until every process it started (the web and network processes) is gone, so
// the next launch does not share the machine with this one's leftovers.
// Prints one line: the milliseconds to that screen, the processor time all
// of the launch's processes used (milliseconds, until they ended), and how
// many shared libraries the program had mapped when the screen matched.
// Exits 1 on time-out.
//   paint_probe [--timeout-ms N] [--expect X,Y=RRGGBB]... [--differ X,Y=RRGGBB]... -- PROGRAM [ARGS]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

struct Point {
  int x, y;
  unsigned rgb;
  bool equal;  // the colour must match (true) or must not (false)
};

double now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

bool parse_point(const char* text, bool equal, Point& out) {
  unsigned rgb;
  if (std::sscanf(text, "%d,%d=%6x", &out.x, &out.y, &rgb) != 3) return false;
  out.rgb = rgb;
  out.equal = equal;
  return true;
}

bool close_to(unsigned a, unsigned b) {
  for (int shift : {0, 8, 16}) {
    int d = int((a >> shift) & 0xff) - int((b >> shift) & 0xff);
    if (d > 3 || d < -3) return false;
  }
  return true;
}

int x_error(Display*, XErrorEvent*) {
  return 0;  // a point off the screen reads as no match
}

bool matches(Display* display, Window root, const std::vector<Point>& points) {
  for (const Point& p : points) {
    XImage* image = XGetImage(display, root, p.x, p.y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    unsigned rgb = unsigned(pixel & 0xffffff);
    if (close_to(rgb, p.rgb) != p.equal) return false;
  }
  return true;
}

// Distinct shared objects in the process's address space.
int mapped_libraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> libraries;
  for (std::string line; std::getline(maps, line);) {
    auto slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
      libraries.insert(line.substr(slash));
  }
  return int(libraries.size());
}

// The processes of ours still running: the launch's leftovers, which became
// our children when their parent ended (we are their subreaper).
std::vector<pid_t> own_children() {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    int ppid = 0;
    if (close != std::string::npos && std::sscanf(text.c_str() + close + 1, " %*c %d", &ppid) == 1 &&
        ppid == getpid())
      found.push_back(pid);
  }
  closedir(proc);
  return found;
}

// Reaps everything the program left behind, killing what is still there
// after five seconds.
void reap_leftovers() {
  for (double until = now_ms() + 5000;;) {
    pid_t reaped = waitpid(-1, nullptr, WNOHANG);
    if (reaped > 0) continue;
    if (reaped < 0 && errno == ECHILD) return;
    if (now_ms() > until)
      for (pid_t pid : own_children()) kill(pid, SIGKILL);
    usleep(2000);
  }
}

double children_cpu_ms() {
  rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Point> points;
  double timeout = 20000;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    Point p;
    if (!std::strcmp(argv[i], "--timeout-ms") && i + 1 < argc) {
      timeout = std::atof(argv[++i]);
    } else if ((!std::strcmp(argv[i], "--expect") || !std::strcmp(argv[i], "--differ")) && i + 1 < argc &&
               parse_point(argv[i + 1], argv[i][2] == 'e', p)) {
      points.push_back(p);
      ++i;
    } else {
      std::fprintf(stderr, "paint_probe: bad argument %s\n", argv[i]);
      return 2;
    }
  }
  if (i + 1 >= argc || points.empty()) {
    std::fprintf(stderr, "usage: paint_probe [--expect X,Y=RRGGBB]... [--differ X,Y=RRGGBB]... -- PROGRAM\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "paint_probe: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(x_error);
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  Window root = DefaultRootWindow(display);
  // The previous launch's window may still be on its way out.
  for (double until = now_ms() + 3000; matches(display, root, points); usleep(10000)) {
    if (now_ms() > until) {
      std::fprintf(stderr, "paint_probe: the screen already matches before the launch\n");
      return 2;
    }
  }

  double start = now_ms();
  pid_t child = fork();
  if (child == 0) {
    execvp(argv[i + 1], argv + i + 1);
    _exit(127);
  }
  double elapsed = -1;
  int libraries = 0;
  while (now_ms() - start < timeout) {
    if (matches(display, root, points)) {
      elapsed = now_ms() - start;
      libraries = mapped_libraries(child);
      break;
    }
    int status;
    if (waitpid(child, &status, WNOHANG) == child) {
      std::fprintf(stderr, "paint_probe: the program ended before the screen matched\n");
      reap_leftovers();
      return 1;
    }
    usleep(2000);
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  reap_leftovers();
  XCloseDisplay(display);
  if (elapsed < 0) {
    std::printf("timeout\n");
    return 1;
  }
  std::printf("%.1f %.0f %d\n", elapsed, children_cpu_ms(), libraries);
  return 0;
}
