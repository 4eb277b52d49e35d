/*
 * Tells PAPPL which printer models exist, what each can do and which functions print for it. A
 * driver name is looked up in one static table; driverCallback fills PAPPL's driver data from the
 * entry and leaves a pointer to it in the extension field, and printerCreated later reads that
 * pointer back to set up the supplies. Icons and supplies are both derived from the input planes
 * of the family's named configuration, so they cannot disagree about the inks. The test page is
 * drawn from the default media chosen here, and its file's path is handed back to PAPPL.
 */
#include "drivers.h"

#include "guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <vector>

#include "icons.h"
#include "images.h"
#include "job.h"
#include "job_queue.h"
#include "raster_job.h"
#include "testpage.h"
#include "web_interface.h"

namespace inkband::printer {
namespace {

// The single source of the driver names: driverList and findDriver both read it, and pointers to
// its entries are kept in the printers' driver data, so the entries must stay at a fixed address
// for the life of the process.
const DriverInfo driverInfo[] = {
    {"inkband_k", "inkband black only", Family::black},
    {"inkband_cmy", "inkband CMY", Family::cmy},
    {"inkband_cmyk", "inkband CMYK", Family::cmyk},
    {"inkband_six", "inkband six planes", Family::sixPlane},
};

// Media: PWG names, all with the same margins (hundredths of millimetres).
const char *const mediaNames[] = {"iso_a4_210x297mm", "na_letter_8.5x11in", "na_legal_8.5x14in",
                                  "iso_a3_297x420mm"};
constexpr int marginSide = 300;   // 3 mm left and right
constexpr int marginBottomTop = 500; // 5 mm top and bottom

void identifyCallback(pappl_printer_t *printer, pappl_identify_actions_t actions, const char *message) {
    // The command language has no beep or light: the request is logged and
    // the message (if any) is shown in the log as the printer's display.
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: actions 0x%x, message \"%s\"", actions,
                    message ? message : "");
}

bool statusCallback(pappl_printer_t *printer) {
    (void)printer;
    return true; // nothing to ask the device; supplies stay unknown
}

// Ties a plane's letter in a configuration to the colour and description that PAPPL shows for the
// supply.
struct Ink {
    char letter;
    pappl_supply_color_t color;
    const char *name;
};
const Ink knownInks[] = {{'K', PAPPL_SUPPLY_COLOR_BLACK, "Black ink"},
                         {'C', PAPPL_SUPPLY_COLOR_CYAN, "Cyan ink"},
                         {'M', PAPPL_SUPPLY_COLOR_MAGENTA, "Magenta ink"},
                         {'Y', PAPPL_SUPPLY_COLOR_YELLOW, "Yellow ink"}};

// The inks of the family's colour configuration, in its plane order (six
// planes are drawn from three inks).
std::vector<Ink> inksOf(const DriverInfo *info) {
    // Asks for the 600 dpi colour configuration, for example "F2" for the CMYK family and "X1" for
    // six planes; a null driver is treated as black only and gives "S2".
    const Configuration &config =
        frontend::namedConfiguration(configurationName(info ? info->family : Family::black, 600, false));
    std::vector<Ink> inks;
    // The planes are the outer loop so that the result keeps their order, not that of knownInks. A
    // plane whose letter is not in knownInks adds nothing.
    for (const PlaneInfo &plane : config.inputPlanes) {
        for (const Ink &ink : knownInks) {
            if (ink.letter == plane.letter) {
                inks.push_back(ink);
            }
        }
    }
    return inks;
}

std::string testPageFolder = papplGetTempDir();
// Atomic because test pages may be asked for on several threads; together with the process id it
// keeps the file names apart.
std::atomic<unsigned> testPagesMade{0};

// The test page as a PNG of the printer's default sheet at 150 pixels an
// inch, in a file of its own in the spool directory (PAPPL removes it with
// the job); PAPPL prints it as any PNG document.
const char *testPageCallback(pappl_printer_t *printer, char *buffer, size_t bufsize) {
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    // There are 2540 hundredths of a millimetre in an inch, so A4's 21000 x 29700 becomes 1240 x
    // 1754 pixels. The clamp bounds the memory for an odd custom size: below about 43 mm a side
    // stays at 256 pixels, above about 694 mm at 4096.
    const auto pixels = [](int hundredthsOfMm) {
        return std::clamp(static_cast<int>(std::lround(hundredthsOfMm * 150.0 / 2540.0)), 256, 4096);
    };
    const int width = pixels(data.media_default.size_width > 0 ? data.media_default.size_width : 21000);
    const int height = pixels(data.media_default.size_length > 0 ? data.media_default.size_length : 29700);
    frontend::Bytes png;
    // Drawing and encoding finish before a file is created, so a failure here leaves nothing to
    // remove. The exception is caught because the caller is PAPPL, a C library.
    try {
        const frontend::Image page = frontend::drawTestPage(width, height);
        std::vector<uint8_t> rgb(page.samples.begin(), page.samples.end());
        png = frontend::writeRgbPng(width, height, rgb);
    } catch (const std::exception &error) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Unable to draw the test page: %s", error.what());
        return nullptr;
    }
    int fd = -1;
    // O_EXCL makes open fail on a name that already exists, and the next attempt takes a new
    // number from the counter. Another error, such as a missing folder, would only repeat, so it
    // ends the loop at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        std::snprintf(buffer, bufsize, "%s/testpage-p%05d-%u-%u.png", testPageFolder.c_str(),
                      papplPrinterGetID(printer), static_cast<unsigned>(getpid()), testPagesMade++);
        fd = open(buffer, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    bool written = fd >= 0;
    // A write may take only part of the data, so done moves on by what was accepted. An
    // interrupted write is tried again; an error or a write of zero bytes clears written and ends
    // the loop.
    for (size_t done = 0; written && done < png.size();) {
        const ssize_t n = write(fd, png.data() + done, png.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        written = n > 0;
        done += written ? static_cast<size_t>(n) : 0;
    }
    // The descriptor is closed whether or not the writing succeeded, and a failing close counts as
    // a failed write, since some file systems report write errors only then.
    if (fd >= 0 && close(fd) != 0) {
        written = false;
    }
    if (!written) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Unable to write the test page '%s': %s", buffer,
                        std::strerror(errno));
        // Only a file created by this call is removed; without a descriptor, the name in buffer
        // may belong to a file that was already there.
        if (fd >= 0) {
            unlink(buffer);
        }
        return nullptr;
    }
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Test page %d x %d pixels in '%s'.", width, height, buffer);
    return buffer;
}

} // namespace

// Builds the list once, on the first call, and returns the same array each time. The caller must
// not free it; its strings are those of driverInfo.
pappl_pr_driver_t *driverList(int *count) {
    static std::array<pappl_pr_driver_t, std::size(driverInfo)> list = [] {
        std::array<pappl_pr_driver_t, std::size(driverInfo)> entries{};
        for (size_t i = 0; i < entries.size(); ++i) {
            entries[i] = {driverInfo[i].name, driverInfo[i].description, nullptr, nullptr};
        }
        return entries;
    }();
    *count = static_cast<int>(list.size());
    return list.data();
}

// The folder is a plain string without a lock, and testPageCallback reads it, so it has to be set
// before a printer can be asked for a test page.
void setTestPageFolder(const std::string &folder) { testPageFolder = folder; }

// Compares the whole name, case included; a null or unknown name gives null. The result points
// into the static table, so it can be kept without copying.
const DriverInfo *findDriver(const char *name) {
    for (const DriverInfo &info : driverInfo) {
        if (name && std::strcmp(info.name, name) == 0) {
            return &info;
        }
    }
    return nullptr;
}

// The digit falls as the resolution rises: 1200 dpi and up gives 1, 600 to 1199 gives 2, anything
// lower 3. Monochrome is tested before the family, so a CMYK printer at 600 dpi uses "F2" in
// colour but "S2" in monochrome, and a six-plane one leaves "X1", which ignores the resolution.
std::string configurationName(Family family, int dpi, bool monochrome) {
    const char step = dpi >= 1200 ? '1' : dpi >= 600 ? '2' : '3';
    if (monochrome || family == Family::black) {
        return std::string("S") + step;
    }
    switch (family) {
    case Family::cmy: return std::string("T") + step;
    case Family::cmyk: return std::string("F") + step;
    default: return "X1";
    }
}

// Fills in the driver data of a new printer from its driver name. An unknown name is logged,
// passed to refuse with the names driverList offers, and answered with false before data or attrs
// is touched.
bool driverCallback(pappl_system_t *system, const char *driverName, const char *deviceUri, const char *deviceId,
                    pappl_pr_driver_data_t *data, ipp_t **attrs, void *context) {
    (void)deviceUri;
    (void)deviceId;
    (void)context;
    const DriverInfo *info = findDriver(driverName);
    if (!info) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unknown driver '%s'.", driverName ? driverName : "(null)");
        std::string known;
        int count = 0;
        const pappl_pr_driver_t *list = driverList(&count);
        for (int i = 0; i < count; ++i) {
            known += std::string(i > 0 ? ", " : "") + list[i].name;
        }
        refuse("Unknown driver '" + std::string(driverName ? driverName : "") + "': the drivers are " + known + ".");
        return false;
    }
    // printerCreated casts this back to a const DriverInfo, so nothing else may be stored here.
    // The const_cast is needed only because the field is a plain void pointer.
    data->extension = const_cast<DriverInfo *>(info);
    data->identify_cb = identifyCallback;
    data->status_cb = statusCallback;
    // documentFilter calls the start and end functions among these directly, so a change to them
    // affects documents as well as raster jobs; only the row transfer differs, as writeLine serves
    // PAPPL's own raster path.
    data->rstartjob_cb = startJob;
    data->rstartpage_cb = startPage;
    data->rwriteline_cb = writeLine;
    data->rendpage_cb = endPage;
    data->rendjob_cb = endJob;
    data->testpage_cb = testPageCallback;
    data->delete_cb = queueDeleted;

    data->format = "application/vnd.inkband";
    std::snprintf(data->make_and_model, sizeof(data->make_and_model), "%s", info->description);
    data->ppm = 10;
    data->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_PHOTO;
    // The supplies themselves are set in printerCreated, once there is a printer to attach them
    // to.
    data->has_supplies = true;
    data->orient_default = IPP_ORIENT_PORTRAIT;
    data->quality_default = IPP_QUALITY_NORMAL;
    data->content_default = PAPPL_CONTENT_AUTO;
    data->scaling_default = PAPPL_SCALING_AUTO;
    data->sides_supported = PAPPL_SIDES_ONE_SIDED;
    data->sides_default = PAPPL_SIDES_ONE_SIDED;
    data->duplex = PAPPL_DUPLEX_NONE;
    data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;

    // The ink letters in plane order are the key to the icon set. When no set matches, the icon
    // fields are left as they came.
    std::string letters;
    for (const Ink &ink : inksOf(info)) {
        letters += ink.letter;
    }
    if (const IconSet *icons = findIcons(letters)) {
        const Icon *sizes[] = {&icons->small, &icons->medium, &icons->large};
        for (size_t i = 0; i < 3; ++i) {
            data->icons[i].filename[0] = '\0';
            // Only the pointer is stored, so the icon data must outlive the printer.
            data->icons[i].data = sizes[i]->png;
            data->icons[i].datalen = sizes[i]->size;
        }
    }

    // The PAPPL_COLOR_MODE_COLOR bit is also what documentFilter tests to decide whether a
    // document's print options are created for colour, so it must stay out of the black family's
    // modes.
    if (info->family == Family::black) {
        data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME;
        data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
        data->raster_types = PAPPL_PWG_RASTER_TYPE_SGRAY_8 | PAPPL_PWG_RASTER_TYPE_BLACK_8;
    } else {
        data->ppm_color = 8;
        data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_COLOR | PAPPL_COLOR_MODE_MONOCHROME;
        data->color_default = PAPPL_COLOR_MODE_AUTO;
        data->raster_types = PAPPL_PWG_RASTER_TYPE_SGRAY_8 | PAPPL_PWG_RASTER_TYPE_BLACK_8 |
                             PAPPL_PWG_RASTER_TYPE_SRGB_8 | PAPPL_PWG_RASTER_TYPE_CMYK_8;
    }
    data->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;

    // One resolution for each step of configurationName: 300 gives 3, 600 gives 2 and 1200 gives
    // 1. A resolution added here would share one of these steps.
    const int resolutions[] = {300, 600, 1200};
    data->num_resolution = 3;
    for (int i = 0; i < 3; ++i) {
        data->x_resolution[i] = resolutions[i];
        data->y_resolution[i] = resolutions[i];
    }
    data->x_default = data->y_default = 600;

    data->borderless = false;
    data->left_right = marginSide;
    data->bottom_top = marginBottomTop;
    data->num_media = static_cast<int>(sizeof(mediaNames) / sizeof(mediaNames[0]));
    for (int i = 0; i < data->num_media; ++i) {
        data->media[i] = mediaNames[i];
    }
    data->num_source = 1;
    data->source[0] = "main";
    data->num_type = 2;
    data->type[0] = "stationery";
    data->type[1] = "photographic";

    // The default sheet, which testPageCallback also reads for its size. Sizes and margins are in
    // hundredths of a millimetre, and the fallback numbers are A4 again, in case the lookup finds
    // nothing.
    pappl_media_col_t &media = data->media_default;
    std::memset(&media, 0, sizeof(media));
    const pwg_media_t *a4 = pwgMediaForPWG(mediaNames[0]);
    std::snprintf(media.size_name, sizeof(media.size_name), "%s", mediaNames[0]);
    media.size_width = a4 ? a4->width : 21000;
    media.size_length = a4 ? a4->length : 29700;
    media.left_margin = media.right_margin = marginSide;
    media.bottom_margin = media.top_margin = marginBottomTop;
    std::snprintf(media.source, sizeof(media.source), "main");
    std::snprintf(media.type, sizeof(media.type), "stationery");
    // Copied last, so that the loaded media gets every field set above.
    data->media_ready[0] = media;

    // Rendering intents of the colour management: relative is relative
    // colorimetric, auto and perceptual are perceptual.  PAPPL passes the
    // job's value on as a vendor option.
    if (*attrs == nullptr) {
        *attrs = ippNew();
    }
    const char *const intents[] = {"auto", "perceptual", "relative"};
    ippAddStrings(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", 3, nullptr, intents);
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
    data->num_vendor = 1;
    // The vendor option's name has to match the attributes added above, which are this name with
    // "-supported" and "-default" appended.
    data->vendor[0] = "print-rendering-intent";
    // One-sided printing: back sides are never drawn; no preferred
    // attributes are offered.
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr, "normal");
    ippAddBoolean(*attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    return true;
}

// Completes a printer that driverCallback has described: it registers the queue, then sets the
// supplies before adding the page that shows them.
void printerCreated(pappl_printer_t *printer, void *context) {
    (void)context;
    queueCreated(printer);
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    // One supply per ink, its level unknown (IPP's -2): the printer cannot
    // be asked.
    const std::vector<Ink> inks = inksOf(static_cast<const DriverInfo *>(data.extension));
    pappl_supply_t supplies[PAPPL_MAX_SUPPLY];
    std::memset(supplies, 0, sizeof(supplies));
    // Capped at the size of the array that PAPPL's limit allows, so a configuration with more inks
    // would lose the last ones instead of writing past its end.
    const size_t count = std::min<size_t>(inks.size(), PAPPL_MAX_SUPPLY);
    for (size_t i = 0; i < count; ++i) {
        supplies[i].color = inks[i].color;
        std::snprintf(supplies[i].description, sizeof(supplies[i].description), "%s", inks[i].name);
        supplies[i].is_consumed = true;
        supplies[i].level = -2;
        supplies[i].type = PAPPL_SUPPLY_TYPE_INK;
    }
    papplPrinterSetSupplies(printer, static_cast<int>(count), supplies);
    addSuppliesPage(printer);
}

// Names no driver for any device, so PAPPL adds no printer by itself; each one has to be created
// with an explicit driver.
const char *autoAddCallback(const char *deviceInfo, const char *deviceUri, const char *deviceId, void *context) {
    (void)deviceInfo;
    (void)deviceUri;
    (void)deviceId;
    (void)context;
    return nullptr;
}

} // namespace inkband::printer
