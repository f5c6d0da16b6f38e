// The UNIFOR services: members of the UNIFOR family that work on other
// databases (formatting, terms, searches, counters) and on servers. The
// formatter reaches them only through the table installed here.
#pragma once

namespace fmt_64::unifor {

// Installs the members in the formatter's table, for every application
// context of the process. Called once at module start.
void InstallUniforServices();

}  // namespace fmt_64::unifor
