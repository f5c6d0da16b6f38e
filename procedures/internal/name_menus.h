// The name menus of the data folder and of the web interface, their tree
// twins, and the other shared text files the procedures change (the web
// interface's ini).
//
// A name menu holds pairs of lines, the database name in upper case and a
// description, and ends with a line starting with "*" (lines after it stay
// as they are). A tree twin holds one line per database: the name, " - "
// and the description. Menus are CP1251 text with CR LF line ends.
//
// Every change reads, changes and writes the file under the named mutex of
// its file name, and writes it whole through a temporary file and a rename,
// so that concurrent changes never lose one another and a killed writer
// never leaves a cut file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kavro_server_proc {

// A description as it may stand on a menu line: control characters dropped
// and no "*" at its start (such a line would end the menu).
std::string MenuDescription(std::string_view text);

// Runs `change` while holding the named mutex of the file (its folder and
// name: utils::NamedMutex::FileMutexName); false
// when the mutex is not obtained (nothing changed) or the change fails.
bool UnderFileMutex(const std::string& path, const std::function<bool()>& change);

// Inserts the pair before the first non-empty line starting with "*", or at
// the end. With `once`, nothing is inserted when a line equals code (case
// aside); `inserted` tells whether the file changed. False when the file is
// missing or could not be written.
bool MenuInsertPair(const std::string& path, const std::string& code, const std::string& text, bool once,
                    bool* inserted = nullptr);
// True when a line of the menu equals code (case aside).
bool MenuHasCode(const std::string& path, const std::string& code);
// Removes the first line equal to code (case aside) and the line after it.
// False when the file is missing or could not be written; an absent code
// changes nothing.
bool MenuRemovePair(const std::string& path, const std::string& code);
// Appends a line to a tree twin.
bool TreeAppendLine(const std::string& path, const std::string& line);
// Removes the first line that, upper-cased, starts with prefix.
bool TreeRemoveLine(const std::string& path, const std::string& prefix);

// The file names of a configured name menu and its tree twin: a name ending
// in ".tre" is the twin and the menu has ".mnu"; otherwise the twin is the
// name with ".tre".
void MenuAndTree(const std::string& configured, std::string& menu, std::string& tree);

}  // namespace kavro_server_proc
