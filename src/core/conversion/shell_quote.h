#pragma once

#include <QString>
#include <QStringList>

namespace tessavo {

// One word quoted for the POSIX shell: inside single quotes, each single
// quote written as '\''. The shell sees no character of it as syntax.
QString quote_shell_word(const QString &word);

// The words quoted and joined by single blanks: a command line a user can
// copy into a terminal and get the same argument list.
QString shell_command_line(const QStringList &words);

} // namespace tessavo
