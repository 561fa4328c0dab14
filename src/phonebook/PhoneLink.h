// A phone number as a tel: link (RFC 3966), for the desktop's program for
// calls: the number as the store keeps it is free text ("8 (495) 123-45-67
// доб. 12"), the link holds only what a dialler dials.
#pragma once

#include <QString>
#include <QUrl>

namespace phonebook {

// "tel:" followed by the digits of `number` up to the first character that
// belongs to no phone number (a letter, a comma: an extension or a note
// follows; a '+' but the first), a '+' kept where it comes first; spaces, dashes, dots and
// brackets between them are left out. An invalid QUrl when no digit comes
// before that character. Nothing of the text but digits and that '+' can
// reach the link.
QUrl telLink(const QString& number);

}  // namespace phonebook
