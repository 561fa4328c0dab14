// X11 through a connection of its own: what it asks of the X server does
// not depend on the toolkit's, and the moment it needs (the server's
// present time) is read from an event that only it receives.
#include "instance/ComeForward.h"

#include <QByteArray>
#include <QRegularExpression>

#include <xcb/xcb.h>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace instance {

namespace {

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr), &std::free);
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The startup notification's time: the ID ends in "_TIME" and the X
// server's time of the user's action (the startup notification protocol).
xcb_timestamp_t startupTime(const QString& startupId) {
  static const QRegularExpression time(QStringLiteral("_TIME([0-9]+)$"));
  const QRegularExpressionMatch match = time.match(startupId);
  return match.hasMatch() ? xcb_timestamp_t(match.captured(1).toULongLong()) : XCB_CURRENT_TIME;
}

// The server's present time, from the property change of a window of this
// connection's own.
xcb_timestamp_t serverTime(xcb_connection_t* c, xcb_window_t helper) {
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, helper, XCB_CW_EVENT_MASK, &mask);
  xcb_change_property(c, XCB_PROP_MODE_APPEND, helper, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(c);
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    const bool property = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
    const xcb_timestamp_t time = property ? reinterpret_cast<xcb_property_notify_event_t*>(event)->time : 0;
    std::free(event);
    if (property) return time;
  }
  return XCB_CURRENT_TIME;
}

bool hasWindowManager(xcb_connection_t* c, xcb_window_t root) {
  const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr), &std::free);
  return reply && xcb_get_property_value_length(reply.get()) > 0;
}

void sendToRoot(xcb_connection_t* c, xcb_window_t root, const xcb_client_message_event_t& message, uint32_t mask) {
  xcb_send_event(c, 0, root, mask, reinterpret_cast<const char*>(&message));
}

// "remove: ID=..." ends the startup notification (the busy pointer, the
// taskbar's entry "starting…"): in pieces of 20 bytes, the first under
// _NET_STARTUP_INFO_BEGIN, the NUL included.
void endStartup(xcb_connection_t* c, xcb_window_t root, xcb_window_t sender, const QString& startupId) {
  QByteArray value = startupId.toUtf8();
  value.replace('\\', "\\\\").replace('"', "\\\"");
  const QByteArray text = "remove: ID=\"" + value + "\"" + '\0';
  const xcb_atom_t begin = atom(c, "_NET_STARTUP_INFO_BEGIN"), more = atom(c, "_NET_STARTUP_INFO");
  for (qsizetype at = 0; at < text.size(); at += 20) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 8;
    message.window = sender;
    message.type = at == 0 ? begin : more;
    std::memcpy(message.data.data8, text.constData() + at, size_t(std::min<qsizetype>(20, text.size() - at)));
    sendToRoot(c, root, message, XCB_EVENT_MASK_PROPERTY_CHANGE);
  }
}

}  // namespace

bool activateOnX11(unsigned long window, const QString& startupId) {
  Connection c(xcb_connect(nullptr, nullptr));
  if (!c || xcb_connection_has_error(c.get())) return false;
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
      xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), xcb_window_t(window)), nullptr), &std::free);
  if (!geometry) return false;
  const xcb_window_t root = geometry->root;
  const xcb_window_t helper = xcb_generate_id(c.get());
  xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, helper, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_timestamp_t time = startupTime(startupId);
  if (time == XCB_CURRENT_TIME) time = serverTime(c.get(), helper);

  if (hasWindowManager(c.get(), root)) {
    // The window manager decides, told that an application asks, and when.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window);
    message.type = atom(c.get(), "_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 1;
    message.data.data32[1] = time;
    sendToRoot(c.get(), root, message, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
  } else {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c.get(), xcb_window_t(window), XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_set_input_focus(c.get(), XCB_INPUT_FOCUS_PARENT, xcb_window_t(window), time);
  }
  if (!startupId.isEmpty()) endStartup(c.get(), root, helper, startupId);
  xcb_destroy_window(c.get(), helper);
  // Every request reaches the server before the connection goes.
  std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
  return true;
}

}  // namespace instance
