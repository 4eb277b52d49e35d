// The printer application's drivers: one per family of configurations, and
// the configuration a page gets from its driver, resolution and colour.
#pragma once

#include <pappl/pappl.h>

#include <string>

#include "inkband/configurations.hpp"

namespace inkband::printer {

enum class Family { black, cmy, cmyk, sixPlane };

struct DriverInfo {
    const char *name;        // PAPPL driver name
    const char *description; // shown by 'drivers' and the web interface
    Family family;
};

// The drivers as PAPPL lists them, one per DriverInfo in that order, and
// their count.
pappl_pr_driver_t *driverList(int *count);
const DriverInfo *findDriver(const char *name);

// Where the driver's test page callback writes the test pages it hands to
// PAPPL: the spool directory, so that PAPPL removes each with its job (the
// temporary folder until this is called).  Call it before the system runs.
void setTestPageFolder(const std::string &folder);

// The configuration that prints a page of this driver at `dpi` (300, 600 or
// 1200): colour pages take the family's configuration, monochrome pages
// the black-only one at the same resolution.
//
//   driver          300 dpi  600 dpi  1200 dpi
//   inkband_k        S3       S2       S1
//   inkband_cmy      T3       T2       T1
//   inkband_cmyk     F3       F2       F1
//   inkband_six      X1       X1       X1
//   (monochrome)     S3       S2       S1
std::string configurationName(Family family, int dpi, bool monochrome);

// PAPPL's driver callback: fills the driver data (resolutions, media,
// colour modes, raster types, callbacks) and the extra printer attributes.
bool driverCallback(pappl_system_t *system, const char *driverName, const char *deviceUri, const char *deviceId,
                    pappl_pr_driver_data_t *data, ipp_t **attrs, void *context);

// Called when a printer has been created: its supplies, reported as unknown
// since the printer cannot be asked, and their page.
void printerCreated(pappl_printer_t *printer, void *context);

// Auto-add: no printer of ours announces itself, so nothing is picked.
const char *autoAddCallback(const char *deviceInfo, const char *deviceUri, const char *deviceId, void *context);

} // namespace inkband::printer
