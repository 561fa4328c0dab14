// Trimming as the phone book applies it to every input text.
#pragma once

#include <QString>

namespace phonebook {

// `text` without its leading and trailing characters of code 32 or below
// (space and control characters); characters inside stay.
QString Trim(const QString& text);

}  // namespace phonebook
