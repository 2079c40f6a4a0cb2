/*
 * Finds windows by title, asks them to close and reads their size and pixels over one Xlib
 * connection. Opening a connection first installs a process-wide error handler. The methods that
 * walk the tree, send the close request or read a window then put an ErrorTrap around their
 * requests, and the trap points that handler at a slot of its own for as long as it lives. Xlib
 * queues requests and reports their errors later, so an error belongs to an operation only because
 * the trap syncs with the server at both ends. Failures reach callers as optional or expected
 * values.
 */
#include "tools/close_window/x11_window.hpp"

#include <mutex>
#include <thread>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/format.h>

namespace gorlet::test {
namespace {

// Xlib reports protocol errors through one process-wide handler. Ours records
// the first error of the request sequence being watched and ignores the rest,
// so a window that disappears while we look at it is an error value, not an
// exit.
struct ErrorSlot {
    Display* display = nullptr;
    int code = 0;
};
ErrorSlot* watched_errors = nullptr;

// Code 0 marks an empty slot, so later errors leave the first one in place. An error on another
// display, or one that arrives while no trap is active, is dropped. Returning at all is what keeps
// the process alive, and Xlib ignores the value returned.
int record_x_error(Display* display, XErrorEvent* event) {
    if (watched_errors != nullptr && watched_errors->display == display && watched_errors->code == 0) {
        watched_errors->code = event->error_code;
    }
    return 0;
}

void install_error_handler() {
    static std::once_flag installed;
    std::call_once(installed, [] { XSetErrorHandler(record_x_error); });
}

// Watches the requests issued during its lifetime; `finish` waits for the
// server's answers and says whether any of them failed.
class ErrorTrap {
public:
    // The sync comes before the slot is published, so errors of requests queued earlier go to the
    // enclosing trap, if there is one, and not to this one. The old pointer is kept so that traps
    // can nest, which requires them to be destroyed in reverse order of creation.
    explicit ErrorTrap(Display* display) : display_(display) {
        XSync(display_, False);
        slot_.display = display_;
        previous_ = std::exchange(watched_errors, &slot_);
    }
    // The global pointer holds the address of slot_, so a trap must stay where it was built.
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    ~ErrorTrap() { watched_errors = previous_; }

    // The X error code of the first failed request, 0 when none failed.
    int finish() {
        // Waits until the server has processed everything sent so far. The code is not cleared, so
        // a second call reports a new failure only if the first returned 0.
        XSync(display_, False);
        return slot_.code;
    }

private:
    Display* display_;
    ErrorSlot slot_;
    ErrorSlot* previous_;
};

std::string x_error_text(Display* display, int code) {
    char text[256] = {};
    XGetErrorText(display, code, text, sizeof text);
    return fmt::format("{} (X error {})", text, code);
}

// Gives the property's bytes only if it has exactly the requested type and 8-bit items. A missing
// property or another type yields nullopt, which lets title_of fall back to the older property.
std::optional<std::string> utf8_property(Display* display, Window window, Atom property, Atom type) {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 16384 bytes are read, and a longer title comes
    // back cut off.
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual_type, &actual_format, &count,
                           &remaining, &data) != Success) {
        return std::nullopt;
    }
    std::optional<std::string> text;
    if (data != nullptr && actual_type == type && actual_format == 8) {
        text.emplace(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    return text;
}

bool is_viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    // IsViewable also requires every ancestor to be mapped, so a mapped window inside an unmapped
    // parent does not count.
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// Depth-first search below `parent`, in stacking order from the top.
std::optional<Window> search_tree(Display* display, Window parent, std::string_view title,
                                  const auto& title_of) {
    Window root = 0;
    Window parent_of_parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root, &parent_of_parent, &children, &count) == 0) return std::nullopt;
    std::optional<Window> found;
    // XQueryTree lists children from bottom to top, hence the countdown: with 3 children the
    // indices are 2, 1, 0, and with none the body never runs.
    for (unsigned int i = count; i-- > 0 && !found;) {
        Window child = children[i];
        if (auto name = title_of(child); name && *name == title && is_viewable(display, child)) {
            found = child;
        } else {
            // Also reached when the title matches but the window is not viewable, so its
            // descendants are still searched.
            found = search_tree(display, child, title, title_of);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

}  // namespace

std::array<std::uint8_t, 3> RgbImage::at(std::uint32_t x, std::uint32_t y) const {
    // Widening y first keeps the product out of 32-bit arithmetic. With width 4, the pixel x = 1,
    // y = 2 starts at (2 * 4 + 1) * 3 = 27. Callers must keep x below width and y below height, as
    // nothing is checked here.
    const std::size_t offset = (std::size_t{y} * width + x) * 3;
    return {pixels[offset], pixels[offset + 1], pixels[offset + 2]};
}

std::expected<X11Connection, std::string> X11Connection::open(std::string_view display_name) {
    install_error_handler();
    // Xlib needs a terminated string, which a string_view does not promise.
    const std::string name(display_name);
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (display == nullptr) {
        return std::unexpected(fmt::format("cannot open X display \"{}\"", name.empty() ? XDisplayName(nullptr) : name));
    }
    return X11Connection(display);
}

// The source is left with a null display, which its destructor skips, so the connection is closed
// once.
X11Connection::X11Connection(X11Connection&& other) noexcept : display_(std::exchange(other.display_, nullptr)) {}

X11Connection& X11Connection::operator=(X11Connection&& other) noexcept {
    if (this != &other) {
        if (display_ != nullptr) XCloseDisplay(display_);
        display_ = std::exchange(other.display_, nullptr);
    }
    return *this;
}

X11Connection::~X11Connection() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

std::optional<std::string> X11Connection::title_of(XWindowId window) const {
    const Atom net_wm_name = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8_string = XInternAtom(display_, "UTF8_STRING", False);
    if (auto name = utf8_property(display_, window, net_wm_name, utf8_string)) return name;
    return utf8_property(display_, window, XA_WM_NAME, XA_STRING);
}

std::optional<XWindowId> X11Connection::find_window_now(std::string_view title) const {
    ErrorTrap trap(display_);
    auto found = search_tree(display_, DefaultRootWindow(display_), title,
                             [this](Window window) { return title_of(window); });
    // A window destroyed during the walk makes some queries fail; the walk
    // simply skips it, and the next poll sees a consistent tree.
    (void)trap.finish();
    return found;
}

std::expected<XWindowId, std::string> X11Connection::find_window(std::string_view title,
                                                                 std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Searching before looking at the clock means that even a zero timeout gets one full
        // search.
        if (auto window = find_window_now(title)) return *window;
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(fmt::format("no viewable window titled \"{}\" appeared within {} ms", title,
                                               timeout.count()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::expected<void, std::string> X11Connection::send_close_request(XWindowId window) const {
    const Atom wm_protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
    const Atom wm_delete_window = XInternAtom(display_, "WM_DELETE_WINDOW", False);

    ErrorTrap trap(display_);
    Atom* protocols = nullptr;
    int count = 0;
    bool takes_part = false;
    // A zero status leaves takes_part false. The trap then tells a failed request, such as one for
    // a vanished window, from a window that merely lacks the property.
    if (XGetWMProtocols(display_, window, &protocols, &count) != 0) {
        for (int i = 0; i < count; ++i) takes_part = takes_part || protocols[i] == wm_delete_window;
        XFree(protocols);
    }
    if (int code = trap.finish(); code != 0) {
        return std::unexpected(fmt::format("cannot read WM_PROTOCOLS of window 0x{:x}: {}", window,
                                           x_error_text(display_, code)));
    }
    if (!takes_part) {
        return std::unexpected(fmt::format("window 0x{:x} does not accept WM_DELETE_WINDOW", window));
    }

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = wm_protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(wm_delete_window);
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. Success means the server accepted the request, not that the window has closed.
    XSendEvent(display_, window, False, NoEventMask, &event);
    if (int code = trap.finish(); code != 0) {
        return std::unexpected(fmt::format("cannot send the close request to window 0x{:x}: {}", window,
                                           x_error_text(display_, code)));
    }
    return {};
}

std::expected<WindowGeometry, std::string> X11Connection::geometry(XWindowId window) const {
    ErrorTrap trap(display_);
    XWindowAttributes attributes{};
    const Status status = XGetWindowAttributes(display_, window, &attributes);
    if (int code = trap.finish(); code != 0 || status == 0) {
        return std::unexpected(fmt::format("cannot read the attributes of window 0x{:x}: {}", window,
                                           x_error_text(display_, code)));
    }
    return WindowGeometry{static_cast<std::uint32_t>(attributes.width), static_cast<std::uint32_t>(attributes.height),
                          attributes.map_state == IsViewable};
}

std::expected<RgbImage, std::string> X11Connection::capture(XWindowId window) const {
    auto size = geometry(window);
    if (!size) return std::unexpected(size.error());
    // XGetImage raises a protocol error for a window that is not viewable, so this case gets a
    // clearer message first. The window can still change before the read, which the trap below
    // covers.
    if (!size->viewable) return std::unexpected(fmt::format("window 0x{:x} is not viewable", window));

    ErrorTrap trap(display_);
    XImage* image = XGetImage(display_, window, 0, 0, size->width, size->height, AllPlanes, ZPixmap);
    if (int code = trap.finish(); code != 0 || image == nullptr) {
        if (image != nullptr) XDestroyImage(image);
        return std::unexpected(fmt::format("cannot read the pixels of window 0x{:x}: {}", window,
                                           x_error_text(display_, code)));
    }

    // Channel masks give each colour's bit position in a pixel value; scale
    // every channel to 8 bits whatever the visual's depth.
    auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint8_t {
        // An empty mask would never end the shift loop below.
        if (mask == 0) return 0;
        int shift = 0;
        while (((mask >> shift) & 1) == 0) ++shift;
        const unsigned long max = mask >> shift;
        // Adding max / 2 rounds to nearest. For mask 0xf800 the shift is 11 and max is 31, so a
        // channel value of 16 gives (4080 + 15) / 31 = 132, and 31 gives 255.
        return static_cast<std::uint8_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
    };
    RgbImage rgb{size->width, size->height, std::vector<std::uint8_t>(std::size_t{size->width} * size->height * 3)};
    std::size_t offset = 0;
    for (std::uint32_t y = 0; y < size->height; ++y) {
        for (std::uint32_t x = 0; x < size->width; ++x) {
            const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
            rgb.pixels[offset++] = channel(pixel, image->red_mask);
            rgb.pixels[offset++] = channel(pixel, image->green_mask);
            rgb.pixels[offset++] = channel(pixel, image->blue_mask);
        }
    }
    XDestroyImage(image);
    return rgb;
}

}  // namespace gorlet::test
