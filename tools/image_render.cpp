#include "image_render.h"

#include <cstring>

#include "image_driver.h"
#include "matte.h"
#include "png_output.h"

namespace {

// The module's lines from the row decoder: the first row read ahead, to
// know before the module starts whether the data holds anything.
class PlanRows : public RowSource {
public:
    PlanRows(const ImagePlan &plan, RowDecoder &decoder)
        : plan_(plan), decoder_(decoder), raw_(static_cast<std::size_t>(decoder.row_bytes()), 0),
          alpha_(plan.alpha == AlphaKind::ColorKey ? plan.data.info.width : 0, 255)
    {
        alphaRow_ = alpha_.data();
        // A buffer after each step but the last, which writes the line.
        if (plan.decode != nullptr && !plan.stages.empty())
            between_.emplace_back(static_cast<std::size_t>(plan.decode->out_row_bytes()));
        for (std::size_t k = 0; k + 1 < plan.stages.size(); ++k)
            between_.emplace_back(static_cast<std::size_t>(plan.stages[k]->out_row_bytes()));
    }

    // Reads the first row; false when the data holds no byte of it.
    bool prime()
    {
        primed_ = decoder_.next_row(raw_.data());
        return primed_;
    }

    bool next_row(uint8_t *line) override
    {
        const bool transformed = plan_.decode != nullptr || !plan_.stages.empty();
        if (primed_) {
            primed_ = false;
            if (!transformed)
                std::memcpy(line, raw_.data(), raw_.size());
        } else if (!decoder_.next_row(transformed ? raw_.data() : line)) {
            return false;
        }
        finish_line(transformed ? raw_.data() : line, line);
        return true;
    }

    void padding_row(uint8_t *line) override
    {
        std::fill(raw_.begin(), raw_.end(), 0);
        if (plan_.decode == nullptr && plan_.stages.empty())
            std::memcpy(line, raw_.data(), raw_.size());
        finish_line(raw_.data(), line);
    }

    // The colour key's alpha of the line last handed out.
    const uint8_t *const *key_alpha() const { return &alphaRow_; }

private:
    // The key compares the raw samples; Decode comes after, then the
    // matte against the mask's alpha of the same line, in the image's own
    // colours; then the colour stages, each into the next one's buffer, the
    // last into line.
    void finish_line(uint8_t *raw, uint8_t *line)
    {
        const ImageDictInfo &info = plan_.data.info;
        if (plan_.alpha == AlphaKind::ColorKey)
            color_key_alpha_row(raw, info.width, plan_.components, plan_.bits, plan_.colorKey, alpha_.data());
        uint8_t *from = raw;
        std::size_t buffer = 0;
        auto target = [&](bool last) { return last ? line : between_[buffer++].data(); };
        if (plan_.decode != nullptr) {
            uint8_t *to = target(plan_.stages.empty());
            plan_.decode->apply(from, to);
            from = to;
        }
        take_out_matte(from);
        for (std::size_t k = 0; k < plan_.stages.size(); ++k) {
            uint8_t *to = target(k + 1 == plan_.stages.size());
            plan_.stages[k]->apply(from, to);
            from = to;
        }
    }

    void take_out_matte(uint8_t *samples)
    {
        const ImageDictInfo &info = plan_.data.info;
        const uint32_t y = line_++;
        const MaskPlan &mask = plan_.mask;
        if (mask.matte.empty() || y >= info.height)
            return;
        // A mask with a matte is at the image's size: its own 16-bit alpha
        // when it has one, else the module's 8-bit rows.
        const bool own = mask.alphaBits != 0;
        const uint64_t rowBytes = own ? uint64_t{info.width} * static_cast<uint64_t>(mask.alphaBits / 8) : info.width;
        const std::vector<uint8_t> &alpha = own ? mask.alpha : plan_.data.mask;
        if (alpha.size() >= rowBytes * (uint64_t{y} + 1))
            unpremultiply_row(samples, info.width, plan_.components, mask.matteBits, mask.matte,
                              alpha.data() + rowBytes * y, own ? mask.alphaBits : 8);
    }

    const ImagePlan &plan_;
    RowDecoder &decoder_;
    std::vector<uint8_t> raw_;
    std::vector<uint8_t> alpha_;
    std::vector<std::vector<uint8_t>> between_;
    const uint8_t *alphaRow_ = nullptr;
    bool primed_ = false;
    uint32_t line_ = 0;     // lines handed out
};

// The mask's rows decoded and brought to the image's size, into the one
// buffer the module reads whole; a warning when its data falls short.
std::string decode_mask(ImagePlan &plan)
{
    MaskPlan &mask = plan.mask;
    const MaskSamples &samples = mask.samples;
    const ImageDictInfo &info = plan.data.info;
    MaskResampler resampler(samples, mask.soft, info.width, info.height);
    // The PNG's own alpha, at its size, beside the module's.
    std::unique_ptr<MaskResampler> own;
    if (mask.alphaBits != 0)
        own = std::make_unique<MaskResampler>(samples, mask.soft, plan.outWidth != 0 ? plan.outWidth : info.width,
                                              plan.outHeight != 0 ? plan.outHeight : info.height, mask.alphaBits);
    const uint64_t total = samples.rowBytes * samples.height;
    uint64_t got = 0;
    if (mask.encoded.raw) {
        std::unique_ptr<RowDecoder> decoder = make_row_decoder(mask.encoded, samples.rowBytes, samples.height);
        std::vector<uint8_t> row(static_cast<std::size_t>(samples.rowBytes));
        while (decoder->next_row(row.data())) {
            resampler.add_row(row.data());
            if (own)
                own->add_row(row.data());
        }
        got = decoder->bytes_done();
    }
    mask.encoded.raw.reset();
    plan.data.mask = resampler.finish();
    if (own)
        mask.alpha = own->finish();
    if (got >= total)
        return "";
    return mask.name + "holds " + std::to_string(got) + " of " + std::to_string(total) +
           " bytes; the rest counts as zero samples" +
           (mask.rawError.empty() ? "" : " (its raw data cannot be read either: " + mask.rawError + ")");
}

} // namespace

ImageReport render_image(const PdfiModule &module, ImagePlan &plan, const std::string &path,
                         const std::string &name)
{
    ImageReport report;
    report.facts = plan.facts;
    const uint32_t height = plan.data.info.height;
    std::unique_ptr<RowDecoder> decoder = make_row_decoder(plan.encoded, plan.rowBytes, height);
    PlanRows rows(plan, *decoder);
    if (!rows.prime()) {
        report.outcome = Outcome::Failed;
        report.message = decoder->error().empty() ? "the stream holds no sample data"
                                                  : decoder->error() + "; no line could be read";
        return report;
    }
    report.output = name;
    std::string maskWarning;
    if (plan.mask.present)
        maskWarning = decode_mask(plan);
    plan.data.link_indexed();
    PngLineWriter writer(plan, rows.key_alpha(), path);
    const DriveResult driven = drive_image(module, plan.data, &rows, &writer);
    decoder->finish();

    // What the samples' data said comes first, as it did when it was read.
    // An image decoder's loss makes the image partial though every row
    // came; its remarks are told then too.
    const uint64_t total = plan.rowBytes * height;
    const uint64_t available = decoder->bytes_done();
    const std::string &damage = decoder->damage();
    const bool partial = available < total || !damage.empty();
    std::string partialWhy;
    if (available < total) {
        partialWhy = (decoder->error().empty() ? std::string("the data ends") : decoder->error()) + " after " +
                     std::to_string(available / plan.rowBytes) + " of " + std::to_string(height) +
                     " lines; the rest is zero samples";
    } else if (!damage.empty()) {
        partialWhy = damage;
    } else if (!decoder->error().empty()) {
        report.warnings.push_back(decoder->error() + " after the image's last line");
    }
    if (((!partial && decoder->error().empty()) || !damage.empty()) && !decoder->warnings().empty()) {
        std::string remarks;
        for (const std::string &remark : decoder->warnings())
            remarks += (remarks.empty() ? "" : "; ") + remark;
        report.warnings.push_back("the data decodes with a complaint (" + remarks + "); the image may be damaged");
    }
    report.warnings.insert(report.warnings.end(), plan.warnings.begin(), plan.warnings.end());
    if (!maskWarning.empty())
        report.warnings.push_back(maskWarning);
    report.warnings.insert(report.warnings.end(), plan.lateWarnings.begin(), plan.lateWarnings.end());
    report.remarks = plan.remarks;
    for (const auto &stage : plan.stages) {
        if (!stage->trouble().empty())
            report.warnings.push_back(stage->trouble());
        if (!stage->remark().empty())
            report.remarks.push_back(stage->remark());
    }
    plan.encoded.raw.reset();

    if (driven.status == DriveStatus::Failed) {
        writer.abandon();
        report.outcome = Outcome::Failed;
        report.message = driven.error;
        return report;
    }
    const bool anyPartial = partial || driven.status == DriveStatus::Partial;
    report.outcome = anyPartial ? Outcome::Partial : Outcome::Written;
    if (anyPartial)
        report.message = partialWhy.empty() ? "the data ends early; the rest is zero samples" : partialWhy;
    if (!writer.remark().empty())
        report.remarks.push_back(writer.remark());
    std::string error;
    if (!writer.finish(&error)) {
        report.outcome = Outcome::Failed;
        report.message = error;
    }
    return report;
}
