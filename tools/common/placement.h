// A document's page placed on a sheet of media: turned (EXIF orientation,
// orientation-requested), scaled (print-scaling) with a separable filter
// (Catmull-Rom enlarging, a triangle shrinking), centred, a few rows at a
// time.  The CLI and the printer
// application place pages through this one path.
#pragma once

#include <memory>
#include <string>

#include "documents.h"
#include "images.h"
#include "page_imaging.h"

namespace inkband::frontend {

// As IPP's print-scaling.
enum class Scaling { automatic, autoFit, fit, fill, none };
// As IPP's orientation-requested; automatic turns a landscape page onto
// portrait media.
enum class Orientation { automatic, portrait, landscape, reverseLandscape, reversePortrait };

// A sheet, in hundredths of a millimetre as PWG media sizes are.
struct Media {
    std::string name;
    int width = 0;
    int height = 0;
    double widthPoints() const { return width * 72.0 / 2540.0; }
    double heightPoints() const { return height * 72.0 / 2540.0; }
};

// "A4", "Letter", "Legal", "A3" (any case) or a custom WxH with a unit:
// "100x150mm", "4x6in"; throws UsageError for anything else.
Media parseMedia(const std::string &text);
Scaling parseScaling(const std::string &text);
Orientation parseOrientation(const std::string &text);

// The printable area's margins of the project's printers: 3 mm left and
// right, 5 mm top and bottom (hundredths of a millimetre).
inline constexpr int printerMarginSide = 300;
inline constexpr int printerMarginTopBottom = 500;

// The resolution a configuration prints at: 1200 dpi for S1, T1 and F1,
// 300 for S3, T3 and F3, 600 for the others (the printer application's
// choice of configuration by resolution, read back).
int resolutionOf(const Configuration &config);

// A page at the device's resolution: its size in pixels and the printable
// area inside it.
struct PageFrame {
    int width = 0, height = 0;
    int resolution = 600;
    int left = 0, top = 0, right = 0, bottom = 0; // margins in pixels
};

// A frame `width` x `height` pixels at `resolution` with margins in
// hundredths of a millimetre.
PageFrame frameOf(int width, int height, int resolution, int leftMargin, int rightMargin, int topMargin,
                  int bottomMargin);
// The frame of `media` at `resolution` with the printers' margins, sized
// as PWG raster sizes a page (cupsRasterInitPWGHeader).
PageFrame frameFor(const Media &media, int resolution);

// A document that Ghostscript renders (PDF, PostScript, text) rendered onto
// media of that size in points, each page fitted and, where its shape is not
// the paper's, turned onto it.
void renderOnto(DocumentOptions &reading, double widthPoints, double heightPoints);

struct PlacementOptions {
    Scaling scaling = Scaling::automatic;
    Orientation orientation = Orientation::automatic;
    size_t budget = defaultMemoryBudget;
    int threads = 1; // that scale the rows (the caller's among them)
};

// Pages placed on a frame: 8-bit samples, gray and RGB counting light, CMYK
// ink; white around the image.  A page that is already placed (a rendered
// PDF) passes through as it is.  Without a frame only the orientation is
// applied (the image at its own pixel size).
class PagePlacer {
public:
    PagePlacer(const ImageHeader &image, RowSource rows, const PageFrame *frame, const PlacementOptions &options,
               const std::string &source);
    ~PagePlacer();
    PagePlacer(const PagePlacer &) = delete;
    PagePlacer &operator=(const PagePlacer &) = delete;

    const ImageHeader &header() const;
    // The next `count` rows of the placed page.
    void readRows(int count, void *out);
    // The placed page's rows as a RowSource (valid while the placer lives).
    RowSource rows();

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace inkband::frontend
