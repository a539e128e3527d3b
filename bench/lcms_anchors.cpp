/*
 * Builds the Little CMS transforms that are timed beside the module. Each builder opens its
 * profiles, creates the transform and closes the profiles again, since a finished transform no
 * longer needs them. The caller owns the result and releases it with cmsDeleteTransform. The CMYK
 * builder first makes a profile of its own by sampling a formula through an sRGB to Lab transform.
 */
#include "lcms_anchors.h"

namespace {

struct SamplerCargo {
    cmsHTRANSFORM rgbToLab;
};

// One CLUT node: CMYK in 16-bit encoding to Lab in 16-bit encoding.
cmsInt32Number sample_cmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void *cargo)
{
    const auto *c = static_cast<const SamplerCargo *>(cargo);
    // With K at 65535 the factor 1 - k is 0 and all three channels are black whatever the other
    // inks; with no ink they are 1.0.
    const double k = in[3] / 65535.0;
    double rgb[3];
    for (int i = 0; i < 3; ++i)
        rgb[i] = (1.0 - in[i] / 65535.0) * (1.0 - k);
    cmsCIELab lab;
    cmsDoTransform(c->rgbToLab, rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    // A nonzero result lets the sampling go on to the next node.
    return 1;
}

cmsHPROFILE make_cmyk_profile(cmsHPROFILE srgb, cmsHPROFILE lab)
{
    // Every node's sample uses this transform, so it must outlive the sampling below.
    SamplerCargo cargo{cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL,
                                          INTENT_PERCEPTUAL, 0)};
    if (cargo.rgbToLab == nullptr)
        return nullptr;
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsSetHeaderRenderingIntent(profile, INTENT_PERCEPTUAL);

    cmsPipeline *aToB = cmsPipelineAlloc(nullptr, 4, 3);
    // 17 points for each of 4 inks make 83521 nodes; the null table leaves their values to the
    // sampler.
    cmsStage *clut = cmsStageAllocCLut16bit(nullptr, 17, 4, 3, nullptr);
    cmsStageSampleCLut16bit(clut, sample_cmyk, &cargo, 0);
    // The pipeline owns the stage from here on, so cmsPipelineFree releases both; cmsWriteTag
    // stores its own copy.
    cmsPipelineInsertStage(aToB, cmsAT_BEGIN, clut);
    cmsWriteTag(profile, cmsSigAToB0Tag, aToB);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(aToB);
    cmsDeleteTransform(cargo.rgbToLab);
    return profile;
}

} // namespace

cmsHTRANSFORM lcms_cmyk_to_srgb()
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE cmyk = make_cmyk_profile(srgb, lab);
    cmsHTRANSFORM transform = cmyk == nullptr ? nullptr
        : cmsCreateTransform(cmyk, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    if (cmyk != nullptr)
        cmsCloseProfile(cmyk);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return transform;
}

cmsHTRANSFORM lcms_lab_to_srgb()
{
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform =
        cmsCreateTransform(lab, TYPE_Lab_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    return transform;
}

cmsHTRANSFORM lcms_calrgb_to_srgb()
{
    cmsCIExyY white;
    cmsCIEXYZ whiteXYZ{0.9505, 1.0, 1.089};
    cmsXYZ2xyY(&white, &whiteXYZ);
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve *gamma = cmsBuildGamma(nullptr, 2.2);
    // One curve serves all three channels, so it is freed once.
    cmsToneCurve *curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE calrgb = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform =
        cmsCreateTransform(calrgb, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(srgb);
    cmsCloseProfile(calrgb);
    cmsFreeToneCurve(gamma);
    return transform;
}
