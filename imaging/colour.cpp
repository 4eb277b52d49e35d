/*
 * Turns rows of gray, RGB or CMYK samples, at 8 or 16 bits, into four separate planes of 8-bit ink
 * values, and can also save its built-in separation as an ICC profile. The constructor settles the
 * route once: CMYK passes through unchanged or goes through a Little CMS transform, while gray and
 * RGB are baked into a table of nodes, so their rows need no colour management call. toCmyk then
 * picks the route for each row and only reads what the constructor left. The table must be filled
 * before the axis tables, and those before the neutral table, because each step is computed from
 * the one before.
 */
#include "colour.h"

#include "kernels_avx2.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace inkband::imaging::detail {
namespace {

// Little CMS reports its errors through the context; the last one is kept
// for the exception.
struct ErrorHolder {
    // Guards last, since calls on different threads that share the context can log errors at the
    // same time.
    std::mutex mutex;
    std::string last;
};

// Little CMS calls this on the thread that hit the error. A later error overwrites an earlier one,
// and a context without user data is tolerated.
void keepError(cmsContext context, cmsUInt32Number, const char *text) {
    auto *holder = static_cast<ErrorHolder *>(cmsGetContextUserData(context));
    if (holder != nullptr) {
        std::lock_guard<std::mutex> lock(holder->mutex);
        holder->last = text;
    }
}

// Owns a profile handle for one scope. Copying is deleted because two owners would close the same
// handle twice; a null handle is allowed and skipped on destruction.
class Profile {
public:
    explicit Profile(cmsHPROFILE handle = nullptr) : handle_(handle) {}
    ~Profile() {
        if (handle_ != nullptr) cmsCloseProfile(handle_);
    }
    Profile(const Profile &) = delete;
    Profile &operator=(const Profile &) = delete;
    cmsHPROFILE get() const { return handle_; }

private:
    cmsHPROFILE handle_;
};

// sRGB's tone curve as a parametric curve of type 4.
cmsToneCurve *srgbCurve(cmsContext context) {
    // In the order g, a, b, c, d: y = (a x + b)^g from x = d upwards and y = c x below it. The
    // caller frees the curve.
    const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(context, 4, params);
}

// The samplers of the built-in profile.  The profile is the fixed formula
// of the 'none' choice (full black generation from sRGB) written as an ICC
// output profile, so that pages with their own profiles land where sRGB
// pages did, through the Lab connection space.
struct Cargo {
    // Both transforms work on doubles and are borrowed: makeFormulaProfile deletes them after the
    // tables are sampled.
    cmsHTRANSFORM labToRgb;
    cmsHTRANSFORM rgbToLab;
};

// The fixed formula on sRGB values 0 .. 1: full black generation,
// K = 1 - max(R, G, B), C = (1 - R - K) / (1 - K), likewise M and Y; as
// 16-bit C, M, Y, K.
void formulaInk(double r, double g, double b, cmsUInt16Number *out) {
    // K takes all that the three colours have in common, so at least one of C, M and Y comes out
    // as 0. For R, G, B = 0.5, 0.25, 0: K = 0.5, C = 0, M = 0.25 / 0.5 = 0.5 and Y = 1.
    const double k = 1.0 - std::max({r, g, b});
    double cmy[3] = {0, 0, 0};
    // Black has K = 1 and would divide by zero; it keeps C = M = Y = 0.
    if (k < 1.0) {
        cmy[0] = (1.0 - r - k) / (1.0 - k);
        cmy[1] = (1.0 - g - k) / (1.0 - k);
        cmy[2] = (1.0 - b - k) / (1.0 - k);
    }
    // The clamp catches tiny negative values: for a neutral colour 1 - r - k should be 0 but may
    // round to just below it, and the cast to unsigned needs a value in range.
    for (int i = 0; i < 3; ++i) out[i] = static_cast<cmsUInt16Number>(std::lround(std::clamp(cmy[i], 0.0, 1.0) * 65535));
    out[3] = static_cast<cmsUInt16Number>(std::lround(std::clamp(k, 0.0, 1.0) * 65535));
}

// Sampler for the Lab to CMYK grid, called once for each node. Many Lab nodes lie outside sRGB and
// come back as values below 0 or above 1, so they are clamped before the formula. Returning 1
// tells Little CMS to go on; 0 would stop the sampling.
cmsInt32Number labToCmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void *cargo) {
    const Cargo &c = *static_cast<const Cargo *>(cargo);
    cmsCIELab lab;
    cmsLabEncoded2Float(&lab, in);
    double rgb[3];
    cmsDoTransform(c.labToRgb, &lab, rgb, 1);
    formulaInk(std::clamp(rgb[0], 0.0, 1.0), std::clamp(rgb[1], 0.0, 1.0), std::clamp(rgb[2], 0.0, 1.0), out);
    return 1;
}

// Sampler for the opposite direction, undoing formulaInk: each colour is (1 - ink) * (1 - K). C,
// M, Y, K = 0, 0.5, 1, 0.5 gives back R, G, B = 0.5, 0.25, 0. With full K the result is black
// whatever the other inks are.
cmsInt32Number cmykToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void *cargo) {
    const Cargo &c = *static_cast<const Cargo *>(cargo);
    const double k = in[3] / 65535.0;
    const double rgb[3] = {(1 - in[0] / 65535.0) * (1 - k), (1 - in[1] / 65535.0) * (1 - k), (1 - in[2] / 65535.0) * (1 - k)};
    cmsCIELab lab;
    cmsDoTransform(c.rgbToLab, rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return 1;
}

// Builds one lut tag by sampling the grid and writes it into the profile. The cargo is used only
// during the call, but its transforms must be alive then. Returns false if a step fails, and the
// && chain skips the steps after it.
bool addLut(cmsContext context, cmsHPROFILE profile, cmsTagSignature tag, int grid, int ins, int outs,
            cmsSAMPLER16 sampler, Cargo &cargo) {
    // Curves, grid, curves: the shape that the ICC lut types can be saved in.
    cmsPipeline *lut = cmsPipelineAlloc(context, static_cast<cmsUInt32Number>(ins), static_cast<cmsUInt32Number>(outs));
    if (lut == nullptr) return false;
    // A null curve array gives identity curves, so the grid alone carries the conversion.
    bool ok = cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(context, static_cast<cmsUInt32Number>(ins), nullptr));
    cmsStage *clut = cmsStageAllocCLut16bit(context, static_cast<cmsUInt32Number>(grid),
                                            static_cast<cmsUInt32Number>(ins), static_cast<cmsUInt32Number>(outs), nullptr);
    ok = ok && clut != nullptr && cmsStageSampleCLut16bit(clut, sampler, &cargo, 0) &&
         cmsPipelineInsertStage(lut, cmsAT_END, clut);
    // The pipeline owns the grid stage once it is inserted, so the stage is freed by hand only
    // when that did not happen. This has to come before the last curves are added: a failure there
    // would also clear ok, and the stage would be freed twice.
    if (!ok && clut != nullptr) cmsStageFree(clut);
    ok = ok && cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(context, static_cast<cmsUInt32Number>(outs), nullptr));
    ok = ok && cmsWriteTag(profile, tag, lut);
    // cmsWriteTag stores its own copy, so the pipeline is released on success as well as on
    // failure.
    cmsPipelineFree(lut);
    return ok;
}

// Returns a profile that the caller must close, or null if any step failed. The two helper
// profiles close themselves at the end of the function.
cmsHPROFILE makeFormulaProfile(cmsContext context) {
    Profile srgb(cmsCreate_sRGBProfileTHR(context));
    Profile lab(cmsCreateLab4ProfileTHR(context, nullptr));
    Cargo cargo{};
    cargo.labToRgb = cmsCreateTransformTHR(context, lab.get(), TYPE_Lab_DBL, srgb.get(), TYPE_RGB_DBL,
                                           INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    cargo.rgbToLab = cmsCreateTransformTHR(context, srgb.get(), TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL,
                                           INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(context);
    bool ok = cargo.labToRgb != nullptr && cargo.rgbToLab != nullptr && profile != nullptr;
    if (ok) {
        cmsSetProfileVersion(profile, 4.3);
        cmsSetDeviceClass(profile, cmsSigOutputClass);
        cmsSetColorSpace(profile, cmsSigCmykData);
        cmsSetPCS(profile, cmsSigLabData);
        cmsSetHeaderRenderingIntent(profile, INTENT_PERCEPTUAL);
        cmsMLU *text = cmsMLUalloc(context, 1);
        ok = text != nullptr && cmsMLUsetASCII(text, "en", "US", "inkband built-in CMYK") &&
             cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
        if (text != nullptr) cmsMLUfree(text);
        ok = ok && cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
        // BToA0 is the direction used for printing and gets the fine grid: 33^3 = 35937 nodes.
        // AToB0 has four inputs, so 9 nodes a side already make 6561. Little CMS falls back on
        // these tables for an intent that has none of its own.
        ok = ok && addLut(context, profile, cmsSigBToA0Tag, 33, 3, 4, labToCmyk, cargo);
        ok = ok && addLut(context, profile, cmsSigAToB0Tag, 9, 4, 3, cmykToLab, cargo);
    }
    if (cargo.labToRgb != nullptr) cmsDeleteTransform(cargo.labToRgb);
    if (cargo.rgbToLab != nullptr) cmsDeleteTransform(cargo.rgbToLab);
    if (!ok && profile != nullptr) {
        cmsCloseProfile(profile);
        profile = nullptr;
    }
    return profile;
}

cmsColorSpaceSignature signatureOf(ColorSpace colorSpace) {
    return colorSpace == ColorSpace::gray ? cmsSigGrayData : colorSpace == ColorSpace::rgb ? cmsSigRgbData : cmsSigCmykData;
}

const char *spaceName(cmsColorSpaceSignature space) {
    switch (space) {
    case cmsSigGrayData: return "gray";
    case cmsSigRgbData: return "RGB";
    case cmsSigCmykData: return "CMYK";
    case cmsSigLabData: return "Lab";
    default: return "another colour space";
    }
}

// The format of the table's node colours, which buildLookup makes at 8 bits even for a page of
// 16-bit samples.
cmsUInt32Number inputFormat8(const PageSetup &setup) {
    return setup.colorSpace == ColorSpace::gray ? TYPE_GRAY_8 : setup.colorSpace == ColorSpace::rgb ? TYPE_RGB_8 : TYPE_CMYK_8;
}

cmsUInt32Number inputFormat(const PageSetup &setup) {
    const bool wide = setup.bitsPerSample == 16;
    switch (setup.colorSpace) {
    case ColorSpace::gray: return wide ? TYPE_GRAY_16 : TYPE_GRAY_8;
    case ColorSpace::rgb: return wide ? TYPE_RGB_16 : TYPE_RGB_8;
    case ColorSpace::cmyk: return wide ? TYPE_CMYK_16 : TYPE_CMYK_8;
    }
    return TYPE_RGB_8;
}

} // namespace

ColourTransform::ColourTransform(const PageSetup &setup) : bytesPerPixel_(0) {
    // Channels times bytes per channel, so 16-bit RGB gives 3 * 2 = 6. toCmykDirect uses it to
    // step through the input and to tell 8-bit from 16-bit CMYK.
    bytesPerPixel_ = static_cast<int>(T_CHANNELS(inputFormat(setup)) * T_BYTES(inputFormat(setup)));
    const bool toFile = setup.outputProfile == OutputProfile::data;
    // From here on, CMYK means that both profiles are present, so the branches below that make up
    // an input profile see only gray and RGB.
    if (setup.colorSpace == ColorSpace::cmyk && (!toFile || setup.inputProfile.empty())) {
        // CMYK samples are the inks unless both ends have a profile.
        identity_ = true;
        return;
    }
    // The context keeps a bare pointer to the holder, so the holder must outlive it, both when
    // fail throws and in the destructor.
    auto holder = std::make_unique<ErrorHolder>();
    cmsContext context = cmsCreateContext(nullptr, holder.get());
    if (context == nullptr) throw ImagingError("colour management could not start");
    cmsSetLogErrorHandlerTHR(context, keepError);
    cmsHPROFILE input = nullptr, output = nullptr;
    cmsHTRANSFORM nodes = nullptr;
    // Never returns, so the code after each check can use the handle without testing it again.
    auto fail = [&](const std::string &what) {
        std::string detail;
        {
            // The block ends the lock before the handles are released: an error logged during the
            // release would call keepError, which takes the same mutex and would deadlock.
            std::lock_guard<std::mutex> lock(holder->mutex);
            detail = holder->last;
        }
        if (nodes != nullptr) cmsDeleteTransform(nodes);
        if (input != nullptr) cmsCloseProfile(input);
        if (output != nullptr) cmsCloseProfile(output);
        cmsDeleteContext(context);
        throw ImagingError(what + (detail.empty() ? "" : " (" + detail + ")"));
    };

    const cmsColorSpaceSignature pageSpace = signatureOf(setup.colorSpace);
    const bool tagged = !setup.inputProfile.empty();
    if (tagged) {
        input = cmsOpenProfileFromMemTHR(context, setup.inputProfile.data(),
                                         static_cast<cmsUInt32Number>(setup.inputProfile.size()));
        if (input == nullptr) fail("the image's ICC profile is broken");
        const cmsColorSpaceSignature space = cmsGetColorSpace(input);
        if (space != pageSpace) {
            fail(std::string("the image's ICC profile is for ") + spaceName(space) + ", the image is " +
                 spaceName(pageSpace));
        }
    } else if (setup.colorSpace == ColorSpace::rgb) {
        // RGB without a profile is taken as sRGB. Gray without one gets the same tone curve with a
        // D50 white.
        input = cmsCreate_sRGBProfileTHR(context);
    } else {
        cmsToneCurve *curve = srgbCurve(context);
        input = curve == nullptr ? nullptr : cmsCreateGrayProfileTHR(context, cmsD50_xyY(), curve);
        if (curve != nullptr) cmsFreeToneCurve(curve);
    }
    if (input == nullptr) fail("the input profile could not be made");

    const cmsUInt32Number intent =
        setup.intent == RenderingIntent::perceptual ? INTENT_PERCEPTUAL : INTENT_RELATIVE_COLORIMETRIC;
    if (toFile) {
        output = cmsOpenProfileFromMemTHR(context, setup.outputProfileData.data(),
                                          static_cast<cmsUInt32Number>(setup.outputProfileData.size()));
        if (output == nullptr) fail("the output ICC profile is broken");
        if (cmsGetColorSpace(output) != cmsSigCmykData) {
            fail(std::string("the output ICC profile is for ") + spaceName(cmsGetColorSpace(output)) +
                 "; a CMYK profile is needed");
        }
        // Interleaved output keeps Little CMS on its optimised 8-bit path.
        transform_ = cmsCreateTransformTHR(context, input, inputFormat(setup), output, TYPE_CMYK_8, intent,
                                           cmsFLAGS_NOCACHE);
        if (transform_ == nullptr) fail("no colour transform from the image's profile to the output profile");
        // A second transform for filling the table: 8-bit nodes in, 16-bit inks out, so that
        // interpolation between nodes starts from finer values than the 8-bit transform gives.
        // CMYK has no table and uses transform_ for its rows.
        if (setup.colorSpace != ColorSpace::cmyk) {
            nodes = cmsCreateTransformTHR(context, input, inputFormat8(setup), output, TYPE_CMYK_16, intent,
                                          cmsFLAGS_NOCACHE);
        }
    } else if (tagged) {
        // The built-in separation: the page's colours as sRGB, then the
        // formula.
        output = cmsCreate_sRGBProfileTHR(context);
        if (output == nullptr) fail("the sRGB profile could not be made");
        // The output here is RGB, not ink; buildLookup still has to apply the formula to it.
        nodes = cmsCreateTransformTHR(context, input, inputFormat8(setup), output, TYPE_RGB_16, intent, cmsFLAGS_NOCACHE);
    }
    // A null nodes is right in one case only: gray or RGB without a profile and with the built-in
    // separation, where the samples already count as sRGB values.
    if ((toFile || tagged) && setup.colorSpace != ColorSpace::cmyk && nodes == nullptr) {
        fail("no colour transform from the image's profile to the output profile");
    }
    if (setup.colorSpace != ColorSpace::cmyk) {
        buildLookup(nodes, setup.colorSpace == ColorSpace::rgb, !toFile);
        reduce_ = setup.bitsPerSample == 16;
    }
    // A Little CMS transform does not need its profiles once it is made, so they can go while
    // transform_ lives on.
    if (nodes != nullptr) cmsDeleteTransform(nodes);
    cmsCloseProfile(input);
    if (output != nullptr) cmsCloseProfile(output);
    // Ownership of the context and the holder passes to the object last; before this point fail
    // deletes the context and the unique_ptr the holder.
    context_ = context;
    holder_ = holder.release();
}

// The order matters: the transform belongs to the context, and the context may still report errors
// to the holder until it is deleted.
ColourTransform::~ColourTransform() {
    if (transform_ != nullptr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
    if (context_ != nullptr) cmsDeleteContext(static_cast<cmsContext>(context_));
    delete static_cast<ErrorHolder *>(holder_);
}

// Fills grid_ with four 16-bit inks for each node and grid15_ with the same at 15 bits. With
// formula set, nodeTransform yields sRGB values and may be null; otherwise it yields the inks and
// must not be null.
void ColourTransform::buildLookup(void *nodeTransform, bool rgb, bool formula) {
    const int n = rgb ? gridNodes : 256;
    const size_t nodes = rgb ? static_cast<size_t>(n) * static_cast<size_t>(n) * static_cast<size_t>(n) : 256;
    std::vector<uint8_t> in;
    in.reserve(nodes * 3);
    if (rgb) {
        // Red runs slowest and blue fastest, so node (r, g, b) starts at ((r * n + g) * n + b) *
        // 4. buildAxes and buildTetrahedra compute their offsets by the same rule.
        for (int r = 0; r < n; ++r) {
            for (int g = 0; g < n; ++g) {
                for (int b = 0; b < n; ++b) {
                    in.push_back(static_cast<uint8_t>(r * gridStep));
                    in.push_back(static_cast<uint8_t>(g * gridStep));
                    in.push_back(static_cast<uint8_t>(b * gridStep));
                }
            }
        }
    } else {
        for (int v = 0; v < 256; ++v) in.push_back(static_cast<uint8_t>(v));
    }
    grid_.resize(nodes * 4);
    if (!formula) {
        cmsDoTransform(static_cast<cmsHTRANSFORM>(nodeTransform), in.data(), grid_.data(), static_cast<cmsUInt32Number>(nodes));
    } else {
        // sRGB values of the nodes: as they stand, or through the page's
        // profile; then the formula with full black generation.
        std::vector<uint16_t> srgb(nodes * 3);
        if (nodeTransform != nullptr) {
            cmsDoTransform(static_cast<cmsHTRANSFORM>(nodeTransform), in.data(), srgb.data(), static_cast<cmsUInt32Number>(nodes));
        } else {
            for (size_t i = 0; i < nodes; ++i) {
                // 257 maps 0 .. 255 exactly onto 0 .. 65535. A gray value is repeated in all three
                // channels, so the formula puts it wholly into K: gray 200 ends as K = 55 * 257.
                for (size_t c = 0; c < 3; ++c) srgb[3 * i + c] = static_cast<uint16_t>(in[rgb ? 3 * i + c : i] * 257);
            }
        }
        for (size_t i = 0; i < nodes; ++i) {
            formulaInk(srgb[3 * i] / 65535.0, srgb[3 * i + 1] / 65535.0, srgb[3 * i + 2] / 65535.0, &grid_[4 * i]);
        }
    }
    grid15_.resize(grid_.size());
    // Halving brings 65535 down to 32767, the largest value of a signed 16-bit number, which the
    // multiply-add in interpolate works on.
    for (size_t i = 0; i < grid_.size(); ++i) grid15_[i] = static_cast<uint16_t>(grid_[i] >> 1);
    lookup_ = rgb ? Lookup::rgbGrid : Lookup::grayTable;
    if (rgb) buildAxes();
}

// Writes ink c of pixel x to cmyk[c * planeStride + x], with the inks in the order C, M, Y, K. The
// stride must be at least the width, or the planes overlap.
void ColourTransform::toCmyk(const void *samples, int width, uint8_t *cmyk, size_t planeStride) const {
    if (reduce_) {
        // 16-bit samples go through the grid at 8 bits, a piece at a time.
        constexpr int piece = 512;
        uint8_t narrow[piece * 3];
        const int channels = lookup_ == Lookup::rgbGrid ? 3 : 1;
        const auto *wide = static_cast<const uint16_t *>(samples);
        for (int x0 = 0; x0 < width; x0 += piece) {
            const int n = std::min(piece, width - x0);
            for (int i = 0; i < n * channels; ++i) {
                // Rounds to the nearest 8-bit value: 32767 becomes 127 and 32768 becomes 128. The
                // largest product, 65535 * 255, fits in 32 bits.
                narrow[i] = static_cast<uint8_t>((wide[x0 * channels + i] * 255u + 32767u) / 65535u);
            }
            lookupRow(narrow, n, cmyk + x0, planeStride);
        }
        return;
    }
    if (lookup_ != Lookup::direct) {
        lookupRow(static_cast<const uint8_t *>(samples), width, cmyk, planeStride);
        return;
    }
    toCmykDirect(samples, width, cmyk, planeStride);
}

namespace {

// One pixel's tetrahedron in the grid: the low corner's offset, the offsets
// of the three corners after it (along the axes in order of falling rest)
// and the barycentric weights in pairs, (15 - w1 | (w1 - w2) << 16) and
// ((w2 - w3) | w3 << 16).  Each axis comes in as the packed value
// rest << 20 | step (step: the axis's stride, 0 where the rest is 0 so that
// no corner leaves the grid at the top value); the ordering is three
// maxima and minima of them, ties in any order (their weight is zero).
struct Tetrahedron {
    // Offsets count int16 values, four to a node; d1 to d3 are relative to base.
    uint32_t base, d1, d2, d3;
    uint32_t w01, w23;
};

constexpr uint32_t stepMask = (1u << 20) - 1;

inline Tetrahedron tetrahedronOf(uint32_t base, uint32_t a, uint32_t b, uint32_t c) {
    // The rest sits in the high bits, so comparing packed values compares rests first and carries
    // each stride along. Rests 10, 4, 7 give w1 = 10, w2 = 7, w3 = 4 and so the corner weights 5,
    // 3, 3, 4, which add up to 15.
    const uint32_t hi = std::max(std::max(a, b), c), lo = std::min(std::min(a, b), c), sum = a + b + c;
    const uint32_t mid = sum - hi - lo;
    const uint32_t w1 = hi >> 20, w2 = mid >> 20, w3 = lo >> 20;
    Tetrahedron t;
    t.base = base;
    t.d1 = hi & stepMask;
    // The low bits of the sum are the three strides added up, which is the far corner. Taking away
    // the stride of the smallest rest leaves the corner reached by the other two axes. This needs
    // the strides to add up to less than 2^20, or they would run into the rests.
    t.d3 = sum & stepMask;
    t.d2 = t.d3 - (lo & stepMask);
    t.w01 = (static_cast<uint32_t>(ColourTransform::gridStep) - w1) | (w1 - w2) << 16;
    t.w23 = (w2 - w3) | w3 << 16;
    return t;
}

// The four inks of a tetrahedron from nodes at 15 bits: the weighted sum
// (weights adding up to 15) scaled to 0 .. 255 and rounded, packed C, M, Y,
// K from the low byte.  The SSE2 form scales in float; the integer form is
// the same for every sum (a test runs them all).
inline uint32_t interpolate(const int16_t *grid, const Tetrahedron &t) {
    const int16_t *node = grid + t.base;
#if defined(__SSE2__)
    // Interleaving two corners puts their values for one ink side by side, so each multiply-add
    // with a packed weight pair yields that ink's share from both corners.
    const __m128i n01 = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(node)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i *>(node + t.d1)));
    const __m128i n23 = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(node + t.d2)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i *>(node + t.d3)));
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(n01, _mm_set1_epi32(static_cast<int>(t.w01))),
                                      _mm_madd_epi16(n23, _mm_set1_epi32(static_cast<int>(t.w23))));
    const __m128 scaled = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(sum), _mm_set1_ps(255.0f / (ColourTransform::gridStep * 32767.0f))),
                                     _mm_set1_ps(0.5f));
    // Truncation after adding 0.5 rounds to the nearest, as the sums are not negative.
    const __m128i bytes = _mm_cvttps_epi32(scaled);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(bytes, bytes), _mm_setzero_si128())));
#else
    const int32_t w[4] = {static_cast<int32_t>(t.w01 & 0xFFFF), static_cast<int32_t>(t.w01 >> 16),
                          static_cast<int32_t>(t.w23 & 0xFFFF), static_cast<int32_t>(t.w23 >> 16)};
    uint32_t packed = 0;
    for (int c = 0; c < 4; ++c) {
        const int32_t sum = node[c] * w[0] + node[t.d1 + c] * w[1] + node[t.d2 + c] * w[2] + node[t.d3 + c] * w[3];
        packed |= static_cast<uint32_t>(ColourTransform::scaleSum(sum)) << (8 * c);
    }
    return packed;
#endif
}

} // namespace

uint8_t ColourTransform::scaleSum(int32_t sum) {
    // The largest sum possible: all 15 parts of the weight on nodes at 32767. It scales to exactly
    // 255.
    constexpr int32_t top = gridStep * 32767;
    return static_cast<uint8_t>((static_cast<int64_t>(sum) * 255 + top / 2) / top);
}

uint8_t ColourTransform::scaleSumFloat(int32_t sum) {
    // As the SSE2 kernel: single precision, multiply then add, truncated.
    const volatile float product = static_cast<float>(sum) * (255.0f / (gridStep * 32767.0f));
    return static_cast<uint8_t>(static_cast<int32_t>(product + 0.5f));
}

void ColourTransform::buildAxes() {
    constexpr int n = gridNodes;
    const uint32_t strides[3] = {n * n * 4, n * 4, 4};
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v) {
            // The node below the value and the distance past it: 200 is node 13 with rest 5, and
            // 255 is node 17 with rest 0, hence with step 0.
            const uint32_t i = static_cast<uint32_t>(v / gridStep), f = static_cast<uint32_t>(v % gridStep);
            axisBase_[c][v] = i * strides[c];
            axisRest_[c][v] = f << 20 | (f != 0 ? strides[c] : 0);
        }
    }
    if (avx2Runs()) buildTetrahedra();
    // Neutral pixels (r = g = b, white among them) through a table of the
    // grid's own results for them.
    for (int v = 0; v < 256; ++v) {
        // gridPixel reads grid15_ and both axis tables, so this loop has to stay after they are
        // filled. The three rests are equal here, which leaves weight on only the nearest and the
        // far corner.
        const uint8_t gray[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)};
        neutral_[v] = gridPixel(gray);
    }
}

// Stores the corners of every tetrahedron ready for the vector code, one entry for each node and
// order of the axes, so that no offsets need computing per pixel.
void ColourTransform::buildTetrahedra() {
    constexpr int n = gridNodes;
    tetrahedra_.resize(static_cast<size_t>(n * n * n * gridOrders));
    const auto *grid = reinterpret_cast<const int16_t *>(grid15_.data());
    for (int node = 0; node < n * n * n; ++node) {
        const int at[3] = {node / (n * n), node / n % n, node % n};
        for (int order = 0; order < gridOrders; ++order) {
            // Corner j: the node, one step further along each of the first
            // j axes of the order, held on the grid's top.
            int corner[4], step[3] = {at[0], at[1], at[2]};
            for (int j = 0; j < 4; ++j) {
                // At the top of an axis the step stays on the same node. The rest is 0 there, so
                // the repeated corner has no weight and merely keeps the read inside the grid.
                if (j > 0) step[gridOrder[order][j - 1]] = std::min(step[gridOrder[order][j - 1]] + 1, n - 1);
                corner[j] = ((step[0] * n + step[1]) * n + step[2]) * 4;
            }
            int16_t *out = tetrahedra_[static_cast<size_t>(node * gridOrders + order)].corners;
            for (int ink = 0; ink < 4; ++ink) {
                // Pairs as in interpolate: the first eight values hold corners 0 and 1 alternating
                // ink by ink, the last eight corners 2 and 3.
                out[2 * ink] = grid[corner[0] + ink];
                out[2 * ink + 1] = grid[corner[1] + ink];
                out[8 + 2 * ink] = grid[corner[2] + ink];
                out[8 + 2 * ink + 1] = grid[corner[3] + ink];
            }
        }
    }
}

uint32_t ColourTransform::gridPixel(const uint8_t *rgb) const {
    const Tetrahedron t = tetrahedronOf(axisBase_[0][rgb[0]] + axisBase_[1][rgb[1]] + axisBase_[2][rgb[2]],
                                        axisRest_[0][rgb[0]], axisRest_[1][rgb[1]], axisRest_[2][rgb[2]]);
    return interpolate(reinterpret_cast<const int16_t *>(grid15_.data()), t);
}

void ColourTransform::lookupRow(const uint8_t *in, int width, uint8_t *cmyk, size_t planeStride) const {
    uint8_t *c = cmyk, *m = cmyk + planeStride, *y = cmyk + 2 * planeStride, *k = cmyk + 3 * planeStride;
    if (lookup_ == Lookup::grayTable) {
        for (int x = 0; x < width; ++x) {
            // Gray has a node for each of its 256 values, so there is no interpolation, only the
            // division by 257 back to 8 bits.
            const uint16_t *node = &grid_[static_cast<size_t>(in[x]) * 4];
            c[x] = static_cast<uint8_t>(node[0] / 257);
            m[x] = static_cast<uint8_t>(node[1] / 257);
            y[x] = static_cast<uint8_t>(node[2] / 257);
            k[x] = static_cast<uint8_t>(node[3] / 257);
        }
        return;
    }
    gridRow(in, width, cmyk, planeStride, avx2Runs());
}

void ColourTransform::gridRow(const uint8_t *in, int width, uint8_t *cmyk, size_t planeStride, bool vector) const {
    uint8_t *c = cmyk, *m = cmyk + planeStride, *y = cmyk + 2 * planeStride, *k = cmyk + 3 * planeStride;
    int x = 0;
    // The table is empty unless buildAxes found AVX2, so asking for the vector path without it
    // falls back to the loop below. That loop starts at the pixel where the vector code stopped
    // and finishes the row.
    if (vector && !tetrahedra_.empty()) {
        uint8_t *const inks[4] = {c, m, y, k};
        x = gridRowAvx2(tetrahedra_.data(), in, width, inks, neutral_);
    }
    // Runs of one colour are looked up once. The starting value has bits above the 24 of a pixel,
    // so the first pixel never matches it.
    uint32_t previous = 0xFFFFFFFF, last = 0;
    for (; x < width; ++x) {
        const uint8_t *p = in + 3 * static_cast<size_t>(x);
        const uint32_t pixel = static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
        if (pixel != previous) {
            previous = pixel;
            last = p[0] == p[1] && p[1] == p[2] ? neutral_[p[0]] : gridPixel(p);
        }
        c[x] = static_cast<uint8_t>(last);
        m[x] = static_cast<uint8_t>(last >> 8);
        y[x] = static_cast<uint8_t>(last >> 16);
        k[x] = static_cast<uint8_t>(last >> 24);
    }
}

void ColourTransform::toCmykDirect(const void *samples, int width, uint8_t *cmyk, size_t planeStride) const {
    if (identity_) {
        // The identity route serves CMYK only, so 4 bytes a pixel means 8-bit samples, copied as
        // they are; the other case is 16-bit, rounded as in toCmyk.
        if (bytesPerPixel_ == 4) {
            const auto *in = static_cast<const uint8_t *>(samples);
            for (int x = 0; x < width; ++x) {
                for (size_t c = 0; c < 4; ++c) cmyk[c * planeStride + static_cast<size_t>(x)] = in[4 * x + static_cast<int>(c)];
            }
        } else {
            const auto *in = static_cast<const uint16_t *>(samples);
            for (int x = 0; x < width; ++x) {
                for (size_t c = 0; c < 4; ++c) {
                    const uint32_t v = in[4 * x + static_cast<int>(c)];
                    cmyk[c * planeStride + static_cast<size_t>(x)] = static_cast<uint8_t>((v * 255 + 32767) / 65535);
                }
            }
        }
        return;
    }
    // In pieces small enough for the first cache, then split into planes.
    constexpr int piece = 1024;
    uint8_t interleaved[piece * 4];
    const auto *in = static_cast<const uint8_t *>(samples);
    for (int x0 = 0; x0 < width; x0 += piece) {
        const int n = std::min(piece, width - x0);
        // The input moves on by whole pixels of bytesPerPixel_ bytes, while each output plane
        // moves on by one byte a pixel.
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), in + static_cast<size_t>(x0) * static_cast<size_t>(bytesPerPixel_),
                       interleaved, static_cast<cmsUInt32Number>(n));
        uint8_t *c = cmyk + x0, *m = c + planeStride, *y = m + planeStride, *k = y + planeStride;
        for (int i = 0; i < n; ++i) {
            c[i] = interleaved[4 * i];
            m[i] = interleaved[4 * i + 1];
            y[i] = interleaved[4 * i + 2];
            k[i] = interleaved[4 * i + 3];
        }
    }
}

// Returns the saved profile, or an empty vector if it could not be built or measured.
std::vector<uint8_t> formulaCmykProfile() {
    cmsContext context = cmsCreateContext(nullptr, nullptr);
    cmsHPROFILE profile = makeFormulaProfile(context);
    std::vector<uint8_t> bytes;
    cmsUInt32Number size = 0;
    // With a null buffer the call only reports the size needed; the second call writes the bytes.
    if (profile != nullptr && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
    }
    if (profile != nullptr) cmsCloseProfile(profile);
    cmsDeleteContext(context);
    return bytes;
}

} // namespace inkband::imaging::detail
