/*
 * Activation that always declines, so comeForward() goes on to activateWindow().
 */
#include "instance/ComeForward.h"

namespace instance {

bool activateOnX11(unsigned long, const QString&) { return false; }

}  // namespace instance
