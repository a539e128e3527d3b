/*
 * Builds a Little CMS transform from a profile's bytes and runs image rows through it, to sRGB or
 * to gray with sRGB's curve. IccTransform::make does the work that can fail and reports the reason
 * as text; convert then has no failure to report. IccStage wraps a finished transform as a row
 * stage, widening samples below 8 bits first. The transform's sixteen flag has to agree with the
 * stage's depth, since the row size and the pixel format are worked out separately.
 */
#include "icc_transform.h"

#include <lcms2.h>

#include "samples.h"

namespace {

// Little CMS's complaints about a profile, kept as the reason it failed.
void keep_error(cmsContext context, cmsUInt32Number, const char *text)
{
    auto *why = static_cast<std::string *>(cmsGetContextUserData(context));
    // Only the first message is kept, so follow-on errors do not hide the cause.
    if (why != nullptr && why->empty() && text != nullptr)
        *why = text;
}

// The _SE formats swap the two bytes of each sample, which lets a little-endian host read and
// write big-endian rows. Any count but 1 and 3 falls to CMYK, so callers must pass 1, 3 or 4.
cmsUInt32Number format_of(int components, bool sixteen)
{
    switch (components) {
    case 1: return sixteen ? TYPE_GRAY_16_SE : TYPE_GRAY_8;
    case 3: return sixteen ? TYPE_RGB_16_SE : TYPE_RGB_8;
    default: return sixteen ? TYPE_CMYK_16_SE : TYPE_CMYK_8;
    }
}

cmsColorSpaceSignature space_of(int components)
{
    switch (components) {
    case 1: return cmsSigGrayData;
    case 3: return cmsSigRgbData;
    default: return cmsSigCmykData;
    }
}

// Gray with sRGB's white and tone curve: gray stays gray and matches what
// an sRGB viewer shows for R = G = B.
cmsHPROFILE srgb_gray(cmsContext context)
{
    // In order: gamma, a, b, c, d. Type 4 gives (aX + b)^gamma from d up and cX below it, so X =
    // 0.04 takes the straight part: 0.04 / 12.92, about 0.0031.
    const cmsFloat64Number params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve *curve = cmsBuildParametricToneCurve(context, 4, params);
    if (curve == nullptr)
        return nullptr;
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    cmsHPROFILE profile = cmsCreateGrayProfileTHR(context, &white, curve);
    cmsFreeToneCurve(curve);
    return profile;
}

} // namespace

IccIntent icc_intent(const std::string &name)
{
    if (name == "/Perceptual")
        return IccIntent::Perceptual;
    if (name == "/Saturation")
        return IccIntent::Saturation;
    if (name == "/AbsoluteColorimetric")
        return IccIntent::AbsoluteColorimetric;
    return IccIntent::RelativeColorimetric;
}

const char *icc_intent_name(IccIntent intent)
{
    switch (intent) {
    case IccIntent::Perceptual: return "Perceptual";
    case IccIntent::Saturation: return "Saturation";
    case IccIntent::AbsoluteColorimetric: return "AbsoluteColorimetric";
    default: return "RelativeColorimetric";
    }
}

std::unique_ptr<IccTransform> IccTransform::make(const std::string &profile, int components, bool sixteen,
                                                 IccIntent intent, std::string *why)
{
    std::unique_ptr<IccTransform> made(new IccTransform());
    const std::string &complaint = made->complaint_;
    // The context holds the address of complaint_ inside the heap object, which stays put when the
    // unique_ptr is moved.
    cmsContext context = cmsCreateContext(nullptr, &made->complaint_);
    if (context == nullptr) {
        *why = "Little CMS cannot start";
        return nullptr;
    }
    // From here on the destructor frees the context, whichever return is taken.
    made->context_ = context;
    made->inComponents_ = components;
    cmsSetLogErrorHandlerTHR(context, keep_error);
    cmsHPROFILE in = cmsOpenProfileFromMemTHR(context, profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (in == nullptr) {
        *why = "the ICC profile is damaged" + (complaint.empty() ? std::string() : " (" + complaint + ")");
        return nullptr;
    }
    // The pixel format comes from components alone, so a profile of another colour space would
    // have its channels miscounted.
    if (cmsGetColorSpace(in) != space_of(components)) {
        cmsCloseProfile(in);
        *why = "the ICC profile's colour space does not match /N " + std::to_string(components);
        return nullptr;
    }
    cmsHPROFILE out = components == 1 ? srgb_gray(context) : cmsCreate_sRGBProfileTHR(context);
    cmsUInt32Number flags = 0;
    if (intent == IccIntent::Perceptual || intent == IccIntent::RelativeColorimetric)
        flags |= cmsFLAGS_BLACKPOINTCOMPENSATION;
    // Must agree with out_components(), from which IccStage sizes its rows.
    const int outComponents = components == 1 ? 1 : 3;
    cmsHTRANSFORM transform =
        out == nullptr ? nullptr
                       : cmsCreateTransformTHR(context, in, format_of(components, sixteen), out,
                                               format_of(outComponents, sixteen),
                                               static_cast<cmsUInt32Number>(intent), flags);
    // The transform no longer needs the profiles once it is created, so both are closed whether or
    // not that succeeded.
    cmsCloseProfile(in);
    if (out != nullptr)
        cmsCloseProfile(out);
    if (transform == nullptr) {
        *why = "the ICC profile cannot be used" + (complaint.empty() ? std::string() : " (" + complaint + ")");
        return nullptr;
    }
    made->transform_ = transform;
    return made;
}

IccTransform::~IccTransform()
{
    // The transform goes first because it was allocated in the context.
    if (transform_ != nullptr)
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
    if (context_ != nullptr)
        cmsDeleteContext(static_cast<cmsContext>(context_));
}

void IccTransform::convert(const uint8_t *in, uint8_t *out, uint32_t pixels) const
{
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), in, out, pixels);
}

IccStage::IccStage(uint32_t width, int bits, std::shared_ptr<const IccTransform> transform)
    : width_(width), bits_(bits), transform_(std::move(transform))
{
    // For example, 100 CMYK pixels at 16 bits give 100 x 3 x 2 = 600 bytes. The body reads the
    // member transform_, as the parameter has been moved from.
    const uint64_t bytesPer = bits_ == 16 ? 2 : 1;
    outRowBytes_ = uint64_t{width} * static_cast<uint64_t>(transform_->out_components()) * bytesPer;
    if (bits_ < 8)
        widened_.resize(static_cast<std::size_t>(uint64_t{width} * static_cast<uint64_t>(transform_->in_components())));
}

void IccStage::apply(const uint8_t *in, uint8_t *out)
{
    // The row is unpacked into widened_, a buffer reused by each call, so one stage cannot serve
    // two threads at once.
    if (bits_ < 8) {
        for (std::size_t i = 0; i < widened_.size(); ++i)
            widened_[i] = sample_to_byte(sample_at(in, i, bits_), bits_);
        in = widened_.data();
    }
    transform_->convert(in, out, width_);
}
