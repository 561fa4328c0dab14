#include "instance/ComeForward.h"

#include <QGuiApplication>
#include <QWidget>

namespace instance {

void comeForward(QWidget* window, const WindowRequest& request) {
  if (window->isMinimized())
    window->showNormal();
  else
    window->show();
  window->raise();
  if (QGuiApplication::platformName() == QLatin1String("xcb") && activateOnX11(window->winId(), request.startupId))
    return;
  // Qt's Wayland shell takes the compositor's token from here as it asks
  // to be activated.
  if (!request.activationToken.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", request.activationToken.toUtf8());
  window->activateWindow();
}

}  // namespace instance
