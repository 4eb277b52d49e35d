// The printer application's own face in PAPPL's web pages: the system's
// name, version, footer and header link, its icons, and a supplies page
// that says when a level is unknown.
#pragma once

#include <pappl/pappl.h>

namespace inkband::printer {

// The name the system is created with (page titles, system-name, the
// default DNS-SD name).
extern const char *const systemName;

// Before the system runs: footer, version, the header's link, the favicon
// and the header's icon (PAPPL keeps the first resource added for a path,
// so these stand in for its own).
void setUpWebInterface(pappl_system_t *system);

// Adds the printer's supplies page ahead of PAPPL's (call it from the
// printer-created callback, before PAPPL adds its pages).
void addSuppliesPage(pappl_printer_t *printer);

} // namespace inkband::printer
