// What the module delivers, written line by line as a PNG: by the header's
// flags RGB, gray or palette at the delivered depth, with the image's alpha
// where it has one; stencils black where painted and transparent
// elsewhere.  Each line becomes a PNG row as it arrives; nothing is written
// in a listing, where the same checks still decide the outcome.
#ifndef PDFI_TOOLS_PNG_OUTPUT_H
#define PDFI_TOOLS_PNG_OUTPUT_H

#include <string>
#include <vector>

#include "image_mapping.h"
#include "line_receiver.h"
#include "png_file.h"

class PngLineWriter : public LineReceiver {
public:
    // keyAlpha: for a colour key, the alpha row of the line being delivered
    // (width bytes), kept current by the row source.  path empty: nothing
    // is written.
    PngLineWriter(const ImagePlan &plan, const uint8_t *const *keyAlpha, const std::string &path);
    ~PngLineWriter() = default;

    // After the drive: the file completed and renamed, or why not (a fault
    // of what the module delivered, or of the writing).  Without a file,
    // only the checks.
    bool finish(std::string *error);
    // The image failed elsewhere: no file is left.
    void abandon() { file_.abandon(); }
    // How the PNG was tagged, when that needs saying (an ICC profile PNG
    // cannot carry); empty otherwise.
    const std::string &remark() const { return remark_; }

private:
    void on_line(uint32_t index, const uint8_t *line, const uint8_t *maskRow) override;

    // Chooses the PNG's layout from the header; false with why.
    bool choose_layout(std::string *why);
    // Tags the layout with the image's ICC profile, or sRGB once converted.
    void choose_tags();
    // Output row y of the PNG from the module's line and mask row.
    void compose(const uint8_t *line, const uint8_t *maskRow, uint32_t y);
    uint8_t alpha_at(const uint8_t *maskRow, uint32_t x) const;

    enum class Form { Stencil, Rgb, Gray, Palette };
    const ImagePlan &plan_;
    const uint8_t *const *keyAlpha_;
    const std::string path_;
    bool started_ = false;
    std::string headerProblem_;     // the header does not match the image
    std::string formProblem_;       // the header's flags cannot be written
    std::string writeProblem_;      // libpng or the file failed
    bool maskMissing_ = false;      // a line came without its mask row
    Form form_ = Form::Gray;
    int bits_ = 8;                  // per component, as delivered
    PngLayout layout_;
    uint32_t nextRow_ = 0;          // PNG rows written
    std::vector<uint32_t> columns_; // the line's pixel of each PNG column, when the PNG is wider
    std::string remark_;
    std::vector<std::array<uint8_t, 3>> entries_;   // the palette, padded
    std::vector<uint8_t> row_;
    PngFileWriter file_;
};

#endif
