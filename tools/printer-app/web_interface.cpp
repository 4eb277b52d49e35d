/*
 * Sets up what this application adds to PAPPL's web pages. setUpWebInterface works once on the
 * system, while addSuppliesPage registers a page for one printer and passes that printer along as
 * the callback's data. When the page is requested, suppliesPage reads the supplies afresh and
 * writes the HTML between PAPPL's own header and footer.
 */
#include "web_interface.h"

#include <cstdio>

#include "icons.h"

#ifndef INKBAND_VERSION
// Has to be a string literal, since the footer text joins it to its neighbour at compile time.
#define INKBAND_VERSION "0.0.0"
#endif

namespace inkband::printer {

// A const at namespace scope is local to its file by default; the extern declaration in the header
// gives this one external linkage.
const char *const systemName = "inkband printer application";

namespace {

// CSS colours for the bars; a supply of another colour is shown in grey.
const char *swatch(pappl_supply_color_t color) {
    switch (color) {
    case PAPPL_SUPPLY_COLOR_BLACK: return "#222";
    case PAPPL_SUPPLY_COLOR_CYAN: return "#0AE";
    case PAPPL_SUPPLY_COLOR_MAGENTA: return "#E08";
    case PAPPL_SUPPLY_COLOR_YELLOW: return "#FD0";
    default: return "#999";
    }
}

// The supplies as PAPPL's page lays them out (a meter row per supply), a
// known level as a bar with its percentage, an unknown one as a swatch of
// the ink's colour and the word.
bool suppliesPage(pappl_client_t *client, void *data) {
    // The pointer that addSuppliesPage registered, so the printer must outlive the page.
    auto *printer = static_cast<pappl_printer_t *>(data);
    pappl_supply_t supplies[PAPPL_MAX_SUPPLY];
    const int count = papplPrinterGetSupplies(printer, PAPPL_MAX_SUPPLY, supplies);
    papplClientHTMLPrinterHeader(client, printer, "Supplies", 0, nullptr, nullptr);
    papplClientHTMLPuts(client, "          <table class=\"meter\" summary=\"Supplies\">\n"
                                "            <thead><tr><th></th><td></td><td></td><td></td><td></td></tr></thead>\n"
                                "            <tbody>\n");
    for (int i = 0; i < count; ++i) {
        const pappl_supply_t &supply = supplies[i];
        // A negative level stands for unknown; 0 is a known level and gets an empty bar.
        if (supply.level < 0) {
            const char *unknown = papplClientGetLocString(client, "level unknown");
            papplClientHTMLPrintf(client,
                                  "              <tr class=\"supply-unknown\"><th>%s</th><td colspan=\"4\"><span "
                                  "class=\"bar\" style=\"background: %s; padding: 0px 1.5em; margin-right: 0.5em;\" "
                                  "title=\"%s\"></span>%s</td></tr>\n",
                                  supply.description, swatch(supply.color), unknown, unknown);
        } else {
            // Held to 100 so that the padding of the transparent bar below cannot turn negative.
            const int level = supply.level > 100 ? 100 : supply.level;
            // The padding applies left and right, so each bar is twice its figure wide and the two
            // together fill 100%. A level of 30 gives 15.0% a side for the coloured bar and 35.0%
            // for the transparent one.
            papplClientHTMLPrintf(client,
                                  "              <tr><th>%s</th><td colspan=\"4\"><span class=\"bar\" style=\"background: "
                                  "%s; padding: 0px %.1f%%;\" title=\"%d%%\"></span><span class=\"bar\" "
                                  "style=\"background: transparent; padding: 0px %.1f%%;\" title=\"%d%%\"></span> "
                                  "%d%%</td></tr>\n",
                                  supply.description, swatch(supply.color), level * 0.5, level, 50.0 - level * 0.5,
                                  level, level);
        }
    }
    papplClientHTMLPuts(client, "            </tbody>\n"
                                "            <tfoot><tr><th></th><td></td><td></td><td></td><td></td></tr></tfoot>\n"
                                "          </table>\n"
                                "          <p>The printer cannot be asked for its ink levels: they are shown as "
                                "unknown.</p>\n");
    papplClientHTMLPrinterFooter(client);
    return true;
}

} // namespace

void setUpWebInterface(pappl_system_t *system) {
    papplSystemSetFooterHTML(system, "<b>inkband</b> printer application " INKBAND_VERSION);

    // Zeroed first because sscanf fills only the parts the version string has: "0.0.0" sets three
    // numbers and the fourth stays 0.
    pappl_version_t version{};
    std::snprintf(version.name, sizeof(version.name), "inkband");
    std::snprintf(version.sversion, sizeof(version.sversion), "%s", INKBAND_VERSION);
    std::sscanf(INKBAND_VERSION, "%hu.%hu.%hu.%hu", &version.version[0], &version.version[1], &version.version[2],
                &version.version[3]);
    papplSystemSetVersions(system, 1, &version);

    papplSystemAddLink(system, "inkband", "/", PAPPL_LOPTIONS_NAVIGATION);
    // Without a CMYK icon set nothing is added for these two paths.
    if (const IconSet *icons = findIcons("CMYK")) {
        papplSystemAddResourceData(system, "/favicon.png", "image/png", icons->medium.png, icons->medium.size);
        papplSystemAddResourceData(system, "/navicon.png", "image/png", icons->small.png, icons->small.size);
    }
}

void addSuppliesPage(pappl_printer_t *printer) {
    char path[256];
    // Built from the printer's own path, so that several printers each get a supplies page of
    // their own.
    papplPrinterGetPath(printer, "supplies", path, sizeof(path));
    papplSystemAddResourceCallback(papplPrinterGetSystem(printer), path, "text/html", suppliesPage, printer);
}

} // namespace inkband::printer
