/*
 * Finds the images that pages draw by following their content streams with qpdf's parser, tracking
 * just enough graphics state to place each one. walk_pages runs a ContentWalker over a page's
 * content and then over its annotation appearances; walk_stream starts a further walker for each
 * form, pattern, soft mask or Type 3 glyph met on the way. The walkers of a page share a
 * WalkContext, whose list of open streams stops loops. One Collector serves the whole run and
 * merges repeated draws; its finish() sorts them and works out the placements, so it has to come
 * after the last page. Parse errors become notes and the walk goes on.
 */
#include "content_walk.h"

#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace {

// Forms (and patterns, groups, glyphs) deeper than this are not entered: a
// loop or an absurd nesting.
constexpr int MaxFormDepth = 32;
// Images recorded per file before the search stops: a small file whose
// forms draw each other many times over could otherwise list billions.
constexpr std::size_t MaxDrawsPerFile = 1000000;
// Placements recorded beyond each image's first, per file (a few hundred
// bytes each).
constexpr std::size_t MaxExtraPlacements = 100000;

// Missing, non-numeric and non-finite values give the fallback, which keeps infinities and NaN out
// of the matrices.
double number_of(QPDFObjectHandle item, double otherwise = 0)
{
    double value = 0;
    if (item.getValueAsNumber(value) && std::isfinite(value))
        return value;
    return otherwise;
}

// A /Matrix array, or the identity.
Matrix matrix_of(QPDFObjectHandle array)
{
    Matrix m;
    // A bad entry takes the identity's value for its position: a name where a belongs gives 1, one
    // where e belongs gives 0.
    if (array.isArray() && array.getArrayNItems() == 6) {
        m.a = number_of(array.getArrayItem(0), 1);
        m.b = number_of(array.getArrayItem(1));
        m.c = number_of(array.getArrayItem(2));
        m.d = number_of(array.getArrayItem(3), 1);
        m.e = number_of(array.getArrayItem(4));
        m.f = number_of(array.getArrayItem(5));
    }
    return m;
}

// The corners come out in the array's own order, which may be right before left, so callers sort
// them. On false, box may be partly filled.
bool rectangle_of(QPDFObjectHandle array, double *box)
{
    if (!array.isArray() || array.getArrayNItems() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        double v = 0;
        if (!array.getArrayItem(i).getValueAsNumber(v) || !std::isfinite(v))
            return false;
        box[i] = v;
    }
    return true;
}

// Null stands for a missing category, a missing name or resources that are no dictionary; callers
// test the type of what they get.
QPDFObjectHandle resource(QPDFObjectHandle resources, const char *category, const std::string &name)
{
    if (!resources.isDictionary())
        return QPDFObjectHandle::newNull();
    QPDFObjectHandle group = resources.getKey(category);
    return group.isDictionary() ? group.getKey(name) : QPDFObjectHandle::newNull();
}

bool is_name(QPDFObjectHandle item, const char *name)
{
    return item.isName() && item.getName() == name;
}

// One placement of an image. Page, geometry and resources are copied in because finish() needs
// them once the walk has moved on to other pages. Collector sets sequence, which is unique over
// the draws of the run.
struct Draw {
    Place place = Place::Content;
    int page = 0;
    PageGeometry geometry;
    Matrix matrix;
    QPDFObjectHandle resources;
    std::string via;
    std::size_t sequence = 0;
};

// draws has at least one element once the entry is stored, since add() puts the first one in;
// finish() relies on that.
struct Entry {
    FoundImage image;               // identity and stream; the rest is filled at the end
    std::vector<Draw> draws;
};

// Every image met, with its placements, deduplicated as asked.
class Collector {
public:
    explicit Collector(Dedup dedup) : dedup_(dedup) {}

    // Counts entries and not draws. Repeated draws of a known image go through again(), which has
    // its own limit.
    bool full() const { return entries_.size() >= MaxDrawsPerFile; }

    void object(QPDFObjectHandle xobject, Draw draw)
    {
        const QPDFObjGen og = xobject.getObjGen();
        // In the other modes each draw becomes an entry of its own. Known images are looked up
        // before the test for a full list, so they can still gain placements when no new image is
        // taken.
        if (dedup_ == Dedup::Object) {
            auto it = byObject_.find(og);
            if (it != byObject_.end()) {
                again(it->second, std::move(draw));
                return;
            }
        }
        if (full())
            return;
        Entry entry;
        entry.image.objgen = og;
        entry.image.stream = xobject;
        // The present size is the index that add() is about to fill, so this line has to come
        // first.
        byObject_.emplace(og, entries_.size());
        add(std::move(entry), std::move(draw));
    }

    // key: the inline image's container and offset; seen says whether an
    // earlier draw of it stands for this one.
    bool seen_inline(const std::pair<QPDFObjGen, long long> &key, Draw *draw)
    {
        // The pages' own inline images are written per draw, as they always
        // were; elsewhere one written image stands for all draws of it.
        if (dedup_ != Dedup::Object || draw->place == Place::Content)
            return false;
        auto it = byInline_.find(key);
        if (it == byInline_.end())
            return false;
        // On true the draw has been moved away and the caller must not use it again; on false it
        // is untouched and goes on to inline_image().
        again(it->second, std::move(*draw));
        return true;
    }

    void inline_image(FoundImage image, Draw draw)
    {
        if (full())
            return;
        // Container and offset are read here, before the image is moved into its entry.
        byInline_.emplace(std::make_pair(image.container, image.offset), entries_.size());
        Entry entry;
        entry.image = std::move(image);
        add(std::move(entry), std::move(draw));
    }

    std::vector<FoundImage> finish();

    // Whether placements were left out for MaxExtraPlacements.
    bool capped() const { return capped_; }

private:
    // The sequence runs over the draws of all entries, so finish() can compare first placements
    // between images.
    void add(Entry entry, Draw draw)
    {
        draw.sequence = sequence_++;
        entry.draws.push_back(std::move(draw));
        entries_.push_back(std::move(entry));
    }

    // The limit is shared by all images of the run. Past it the draw is dropped, but the image
    // keeps the placements it already has.
    void again(std::size_t index, Draw draw)
    {
        if (extraDraws_ >= MaxExtraPlacements) {
            capped_ = true;
            return;
        }
        ++extraDraws_;
        draw.sequence = sequence_++;
        entries_[index].draws.push_back(std::move(draw));
    }

    Dedup dedup_;
    std::vector<Entry> entries_;
    // Indexes and not pointers, as entries_ moves its elements when it grows.
    std::map<QPDFObjGen, std::size_t> byObject_;
    std::map<std::pair<QPDFObjGen, long long>, std::size_t> byInline_;
    std::size_t sequence_ = 0;
    std::size_t extraDraws_ = 0;
    bool capped_ = false;
};

// Zero for a key that is missing or not an integer, so an image without a usable /Width is still
// recorded, with width 0.
long long dict_integer(QPDFObjectHandle dict, const char *key)
{
    long long value = 0;
    QPDFObjectHandle item = dict.getKey(key);
    return item.getValueAsInt(value) ? value : 0;
}

std::vector<FoundImage> Collector::finish()
{
    // Each image goes in the group of its earliest place; within a group,
    // in the order of its first placement there, which also decides its
    // page and the resources it is mapped with.
    struct Key {
        Place place;
        std::size_t sequence;
        std::size_t index;
    };
    std::vector<Key> order;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry &e = entries_[i];
        // Draws are stored in rising sequence, so the strict comparison keeps the earliest one of
        // the winning place. With sequence 3 in a later place and 9 and 12 in an earlier one, the
        // key gets 9.
        const Draw *first = &e.draws.front();
        for (const Draw &d : e.draws)
            if (d.place < first->place)
                first = &d;
        order.push_back({first->place, first->sequence, i});
    }
    // No two keys have the same sequence, so the order is fully determined although std::sort is
    // not stable.
    std::sort(order.begin(), order.end(), [](const Key &x, const Key &y) {
        return x.place != y.place ? x.place < y.place : x.sequence < y.sequence;
    });
    std::vector<FoundImage> found;
    found.reserve(order.size());
    for (const Key &key : order) {
        Entry &e = entries_[key.index];
        FoundImage image = std::move(e.image);
        QPDFObjectHandle dict = image.stream.getDict();
        const long long width = dict_integer(dict, "/Width"), height = dict_integer(dict, "/Height");
        for (const Draw &d : e.draws) {
            // Exactly one draw has the sequence chosen above. It need not be the first in the
            // list, because placements stay in the order of drawing.
            if (d.sequence == key.sequence) {
                image.page = d.page;
                image.place = d.place;
                image.resources = d.resources;
            }
            PlacementFacts facts = placement_facts(d.matrix, width, height, d.geometry);
            facts.page = d.page;
            facts.place = place_name(d.place);
            facts.via = d.via;
            // The two lists are filled together: the same index gives a placement and the
            // resources in force there.
            image.placements.push_back(std::move(facts));
            image.placementResources.push_back(d.resources);
        }
        found.push_back(std::move(image));
    }
    return found;
}

// Where a walk is: the page, the place, the streams entered.
struct WalkContext {
    // One per page. walk_stream pushes to and pops from open, and its size is the nesting depth
    // that is compared with MaxFormDepth. via is empty while the page's own content or the forms
    // in it are walked.
    QPDF &qpdf;
    const FindOptions &options;
    Collector &collector;
    std::vector<std::string> *notes;
    int page = 0;
    PageGeometry geometry;
    std::vector<QPDFObjGen> open;   // forms, patterns, groups and glyphs being walked
    std::string via;                // what led here from the pages' content, when not only forms
};

// Where each stream of a page's content starts in the data qpdf parses:
// the streams one after the other, with a newline between two when the
// first does not end in one.
struct Segment {
    QPDFObjGen stream;
    std::size_t start = 0;
};

// Rebuilds the offsets at which the joined data was parsed. A first stream of 10 bytes puts the
// second at 10 if it ends in a newline and at 11 if it does not. Entries that are no streams add
// nothing.
std::vector<Segment> content_segments(QPDFObjectHandle contents)
{
    std::vector<Segment> segments;
    if (contents.isStream()) {
        segments.push_back({contents.getObjGen(), 0});
    } else if (contents.isArray()) {
        std::size_t at = 0;
        bool needNewline = false;
        for (auto &item : contents.getArrayAsVector()) {
            if (!item.isStream())
                continue;
            if (needNewline)
                ++at;
            segments.push_back({item.getObjGen(), at});
            // The sizes must be those of the data the parser saw, so the streams are decoded here
            // and their stored lengths are of no use.
            std::shared_ptr<Buffer> data = item.getStreamData(qpdf_dl_specialized);
            at += data->getSize();
            // An empty stream ends in no newline either.
            needNewline = data->getSize() == 0 || data->getBuffer()[data->getSize() - 1] != '\n';
        }
    }
    return segments;
}

// qpdf hands over the content object by object; operands pile up until an operator uses them. Each
// stream gets a walker of its own, with its own state stack, so a stray Q inside a form cannot
// undo the state of whoever drew it.
class ContentWalker : public QPDFObjectHandle::ParserCallbacks {
public:
    // container: the stream parsed (a form's, a pattern's); none for a
    // page's content, whose streams are found when an inline image needs them.
    ContentWalker(WalkContext &context, Place place, QPDFObjectHandle resources, const Matrix &base,
                  QPDFObjGen container, QPDFObjectHandle pageContents = QPDFObjectHandle())
        : c_(context), place_(place), resources_(resources), base_(base), container_(container),
          pageContents_(pageContents)
    {
        // The matrix in state_ changes with cm, while base_ stays as it was at the start of the
        // stream.
        state_.ctm = base;
    }

    void handleObject(QPDFObjectHandle object, size_t offset, size_t) override
    {
        if (object.isOperator()) {
            const std::string op = object.getOperatorValue();
            // An inline image arrives as BI, its keys and values, ID, the data as one object, then
            // EI. The keys and values go to their own list, and the offset of BI later serves to
            // identify the image.
            if (op == "BI") {
                inInlineImage_ = true;
                inlineDict_.clear();
                inlineOffset_ = offset;
            } else if (op == "EI") {
                inInlineImage_ = false;
            } else {
                apply(op);
            }
            if (op != "ID")
                operands_.clear();
            return;
        }
        if (object.isInlineImage()) {
            add_inline(object.getInlineImageValue());
            inInlineImage_ = false;
            return;
        }
        if (inInlineImage_)
            inlineDict_.push_back(object);
        else
            operands_.push_back(object);
    }

    void handleEOF() override {}

    // Walks stream (a form, pattern, group or glyph) as this place's
    // content, through matrix; label names it in notes.
    static void walk_stream(WalkContext &c, Place place, QPDFObjectHandle stream, QPDFObjectHandle resources,
                            const Matrix &matrix, const std::string &label, const std::string &spelled)
    {
        const QPDFObjGen og = stream.getObjGen();
        const std::string page = "page " + std::to_string(c.page) + ": ";
        // Only streams still being walked are compared. A form drawn twice side by side is walked
        // twice; one that draws itself, directly or through others, is refused at the second
        // entry.
        for (const QPDFObjGen &open : c.open) {
            if (open == og) {
                c.notes->push_back(page + label + " " + og.unparse(' ') + " R" +
                                   (spelled.empty() ? "" : " (" + spelled + ")") + " draws itself; not entered again");
                return;
            }
        }
        if (static_cast<int>(c.open.size()) >= MaxFormDepth) {
            c.notes->push_back(page + "forms nested deeper than " + std::to_string(MaxFormDepth) + "; " + label +
                               " " + og.unparse(' ') + " R not entered");
            return;
        }
        c.open.push_back(og);
        ContentWalker inner(c, place, resources, matrix, og);
        // Exceptions are caught before the pop below. If one got past it, the stream would stay
        // listed as open and its next use would be reported as a loop. Images found before the
        // error are kept.
        try {
            stream.parseAsContents(&inner);
        } catch (std::exception &e) {
            c.notes->push_back(page + label + " " + og.unparse(' ') + " R: " + e.what());
        }
        c.open.pop_back();
    }

private:
    // What q saves and Q restores, text settings included. scale is the Tz operand as a fraction,
    // so 50 becomes 0.5.
    struct State {
        Matrix ctm;
        QPDFObjectHandle font;
        std::string fontName;
        double fontSize = 0, charSpacing = 0, wordSpacing = 0, scale = 1, leading = 0, rise = 0;
    };

    // A missing or non-numeric operand counts as 0.
    double operand(std::size_t i) const
    {
        return i < operands_.size() ? number_of(operands_[i]) : 0;
    }

    Draw draw_here(const Matrix &matrix) const
    {
        Draw d;
        d.place = place_;
        d.page = c_.page;
        d.geometry = c_.geometry;
        d.matrix = matrix;
        d.resources = resources_;
        d.via = c_.via;
        return d;
    }

    // A place reached from here: the pages' content becomes the new place,
    // any other place stays what it is.
    Place inner_place(Place reached) const { return place_ == Place::Content ? reached : place_; }

    // Operators that are unknown or have the wrong operands are passed over. Text operators are
    // followed just when glyphs are asked for, since nothing else needs the text position.
    void apply(const std::string &op)
    {
        if (op == "q") {
            stack_.push_back(state_);
        } else if (op == "Q") {
            // A Q without a matching q is ignored.
            if (!stack_.empty()) {
                state_ = stack_.back();
                stack_.pop_back();
            }
        } else if (op == "cm" && operands_.size() == 6) {
            Matrix m{operand(0), operand(1), operand(2), operand(3), operand(4), operand(5)};
            // The new matrix applies before the one in force. After a scaling by 2, a shift by 10
            // moves what follows by 20.
            state_.ctm = Matrix::product(m, state_.ctm);
        } else if (op == "Do" && !operands_.empty() && operands_.back().isName()) {
            draw(operands_.back());
        } else if ((op == "scn" || op == "SCN") && !operands_.empty() && operands_.back().isName()) {
            // The trailing name is what tells a pattern from plain colour components. Numbers
            // before it tint an uncoloured pattern and do not affect which images it holds.
            pattern(operands_.back().getName());
        } else if (op == "gs" && !operands_.empty() && operands_.back().isName()) {
            soft_mask(operands_.back().getName());
        } else if (c_.options.glyphs) {
            text(op);
        }
    }

    void draw(QPDFObjectHandle nameObject)
    {
        const std::string name = nameObject.getName();
        if (!resources_.isDictionary())
            return;
        QPDFObjectHandle xobject = resource(resources_, "/XObject", name);
        // A name that is not defined, or is no stream, draws nothing and leaves no note.
        if (!xobject.isStream())
            return;
        QPDFObjectHandle dict = xobject.getDict();
        QPDFObjectHandle subtype = dict.getKey("/Subtype");
        if (is_name(subtype, "/Image")) {
            c_.collector.object(xobject, draw_here(state_.ctm));
        } else if (is_name(subtype, "/Form")) {
            // A form without its own resources uses those of the stream that draws it.
            QPDFObjectHandle resources = dict.getKey("/Resources");
            if (!resources.isDictionary())
                resources = resources_;
            // The form's /Matrix applies first, then the matrix at the Do. The place is handed on
            // unchanged, so an image in a form on the page counts as page content.
            const Matrix m = Matrix::product(matrix_of(dict.getKey("/Matrix")), state_.ctm);
            walk_stream(c_, place_, xobject, resources, m, "form", nameObject.unparse());
        }
    }

    // A tiling pattern selected as a colour: its cell's images, once for
    // this use, placed as the cell at the pattern's origin.
    void pattern(const std::string &name)
    {
        QPDFObjectHandle pattern = resource(resources_, "/Pattern", name);
        // Type 1 is a tiling pattern. Shading patterns have no cell to walk.
        if (!pattern.isStream() || dict_integer(pattern.getDict(), "/PatternType") != 1)
            return;
        QPDFObjectHandle dict = pattern.getDict();
        QPDFObjectHandle resources = dict.getKey("/Resources");
        // base_ and not the current matrix: pattern space is tied to the start of the stream that
        // uses the pattern, so a cm before the scn does not move the cell.
        const Matrix m = Matrix::product(matrix_of(dict.getKey("/Matrix")), base_);
        ViaScope scope(this, "pattern " + QPDFObjectHandle::newName(name).unparse() + " (" +
                                 pattern.getObjGen().unparse(' ') + " R)");
        // A pattern without resources gets an empty dictionary; it does not borrow those of its
        // user as a form does.
        walk_stream(c_, inner_place(Place::Pattern), pattern, resources.isDictionary() ? resources : QPDFObjectHandle::newDictionary(),
                    m, "pattern", QPDFObjectHandle::newName(name).unparse());
    }

    // A soft mask's group, set by a graphics state: drawn in the space in
    // force when the state is set.
    void soft_mask(const std::string &name)
    {
        QPDFObjectHandle state = resource(resources_, "/ExtGState", name);
        if (!state.isDictionary())
            return;
        QPDFObjectHandle mask = state.getKey("/SMask");
        // The usual way to switch a mask off, the name /None, ends here.
        if (!mask.isDictionary())
            return;
        QPDFObjectHandle group = mask.getKey("/G");
        if (!group.isStream())
            return;
        QPDFObjectHandle dict = group.getDict();
        QPDFObjectHandle resources = dict.getKey("/Resources");
        if (!resources.isDictionary())
            resources = resources_;
        // The group is walked at the gs itself, so a later cm has no influence on where its images
        // are placed.
        const Matrix m = Matrix::product(matrix_of(dict.getKey("/Matrix")), state_.ctm);
        ViaScope scope(this, "soft mask of " + QPDFObjectHandle::newName(name).unparse() + " (" +
                                 group.getObjGen().unparse(' ') + " R)");
        walk_stream(c_, inner_place(Place::SoftMask), group, resources, m, "soft mask group",
                    QPDFObjectHandle::newName(name).unparse());
    }

    // The text state as far as Type 3 glyphs need it.
    void text(const std::string &op)
    {
        State &s = state_;
        if (op == "BT") {
            tm_ = tlm_ = Matrix();
        } else if (op == "Tf" && operands_.size() == 2 && operands_[0].isName()) {
            // The font is looked up now and kept in the state, so that Q brings back the earlier
            // font together with its size.
            s.fontName = operands_[0].getName();
            s.font = resource(resources_, "/Font", s.fontName);
            s.fontSize = operand(1);
        } else if (op == "Tc" && operands_.size() == 1) {
            s.charSpacing = operand(0);
        } else if (op == "Tw" && operands_.size() == 1) {
            s.wordSpacing = operand(0);
        } else if (op == "Tz" && operands_.size() == 1) {
            s.scale = operand(0) / 100;
        } else if (op == "TL" && operands_.size() == 1) {
            s.leading = operand(0);
        } else if (op == "Ts" && operands_.size() == 1) {
            s.rise = operand(0);
        } else if ((op == "Td" || op == "TD") && operands_.size() == 2) {
            // TD also sets the leading: 0 -14 TD makes it 14, and a T* afterwards moves down by 14
            // again.
            if (op == "TD")
                s.leading = -operand(1);
            next_line(operand(0), operand(1));
        } else if (op == "T*") {
            next_line(0, -s.leading);
        } else if (op == "Tm" && operands_.size() == 6) {
            tm_ = tlm_ = Matrix{operand(0), operand(1), operand(2), operand(3), operand(4), operand(5)};
        } else if (op == "Tj" && operands_.size() == 1) {
            show(operands_[0]);
        } else if (op == "'" && operands_.size() == 1) {
            next_line(0, -s.leading);
            show(operands_[0]);
        } else if (op == "\"" && operands_.size() == 3) {
            // The operands are word spacing, character spacing and string. Both spacings must be
            // set before the string is shown, as they affect its advance.
            s.wordSpacing = operand(0);
            s.charSpacing = operand(1);
            next_line(0, -s.leading);
            show(operands_[2]);
        } else if (op == "TJ" && operands_.size() == 1 && operands_[0].isArray()) {
            for (auto &item : operands_[0].getArrayAsVector()) {
                // Numbers in the array are thousandths of a text unit and are subtracted: -200 at
                // size 10 and normal scale moves 2 to the right.
                if (item.isString())
                    show(item);
                else
                    advance(-number_of(item) / 1000 * s.fontSize * s.scale);
            }
        }
    }

    // Counts from the start of the current line and not from the end of the last glyph, which is
    // why tlm_ is kept apart from tm_.
    void next_line(double tx, double ty)
    {
        tlm_ = Matrix::product(Matrix{1, 0, 0, 1, tx, ty}, tlm_);
        tm_ = tlm_;
    }

    // Moves tm_ alone, so the next Td still starts from the beginning of the line.
    void advance(double tx) { tm_ = Matrix::product(Matrix{1, 0, 0, 1, tx, 0}, tm_); }

    // A string shown in a Type 3 font: each glyph's procedure is walked
    // where the glyph is drawn.
    void show(QPDFObjectHandle string)
    {
        State &s = state_;
        if (!string.isString() || !s.font.isDictionary() || !is_name(s.font.getKey("/Subtype"), "/Type3"))
            return;
        QPDFObjectHandle procs = s.font.getKey("/CharProcs");
        QPDFObjectHandle encoding = s.font.getKey("/Encoding");
        // An /Encoding that is itself an array is read like /Differences. A plain encoding name
        // leaves the map empty, and then no glyph is walked.
        QPDFObjectHandle differences = encoding.isDictionary() ? encoding.getKey("/Differences") : encoding;
        if (!procs.isDictionary())
            return;
        // code -> glyph name, from the /Differences array.
        std::map<int, std::string> names;
        if (differences.isArray()) {
            // A number sets the code and each name after it takes the next one: [65 /A /B 97 /x]
            // gives 65 A, 66 B and 97 x. The clamp keeps the cast to int in range, and 256 matches
            // no one-byte code.
            int code = 0;
            for (auto &item : differences.getArrayAsVector()) {
                long long value = 0;
                if (item.isNumber() && item.getValueAsInt(value))
                    code = static_cast<int>(std::clamp(value, 0ll, 256ll));
                else if (item.isName())
                    names[code++] = item.getName();
            }
        }
        QPDFObjectHandle resources = s.font.getKey("/Resources");
        if (!resources.isDictionary())
            resources = resources_;
        // Without a /FontMatrix array, 1000 glyph units make one text unit.
        const Matrix fontMatrix = s.font.getKey("/FontMatrix").isArray() ? matrix_of(s.font.getKey("/FontMatrix"))
                                                                          : Matrix{0.001, 0, 0, 0.001, 0, 0};
        QPDFObjectHandle widths = s.font.getKey("/Widths");
        const long long firstChar = dict_integer(s.font, "/FirstChar");
        for (const char ch : string.getStringValue()) {
            // The cast keeps codes from 128 up positive where char is signed; otherwise they would
            // miss both the names and the widths.
            const int code = static_cast<unsigned char>(ch);
            auto name = names.find(code);
            // A code without a procedure draws nothing but still advances by its width below.
            QPDFObjectHandle proc = name != names.end() ? procs.getKey(name->second) : QPDFObjectHandle::newNull();
            if (proc.isStream()) {
                const Matrix size{s.fontSize * s.scale, 0, 0, s.fontSize, 0, s.rise};
                // From the inside out: glyph space, font matrix, size with scale and rise, text
                // matrix, then the current matrix. At size 12 with a font matrix of 0.001, 1000
                // glyph units become 12.
                const Matrix m = Matrix::product(Matrix::product(fontMatrix, Matrix::product(size, tm_)), state_.ctm);
                ViaScope scope(this, "glyph " + QPDFObjectHandle::newName(name->second).unparse() + " of font " +
                                         QPDFObjectHandle::newName(s.fontName).unparse() + " (" +
                                         s.font.getObjGen().unparse(' ') + " R)");
                walk_stream(c_, inner_place(Place::Glyph), proc, resources, m, "glyph procedure", name->second);
            }
            double width = 0;
            // /Widths starts at /FirstChar: with /FirstChar 65, code 66 reads entry 1. A code
            // outside the array has width 0 and moves by the spacing alone.
            const long long index = code - firstChar;
            if (widths.isArray() && index >= 0 && index < widths.getArrayNItems())
                width = number_of(widths.getArrayItem(static_cast<int>(index))) * fontMatrix.a;
            // A width of 500 at 0.001 and size 12 moves by 6, plus spacing. Word spacing goes with
            // code 32, and the horizontal scale applies to the whole sum.
            advance((width * s.fontSize + s.charSpacing + (code == 32 ? s.wordSpacing : 0)) * s.scale);
        }
    }

    void add_inline(const std::string &data)
    {
        // Inline images of the page's own content are not merged, so a full list leaves nothing to
        // do for them. Elsewhere the draw may still be added to an image already recorded.
        if (c_.collector.full() && place_ == Place::Content)
            return;
        QPDFObjGen container = container_;
        long long offset = static_cast<long long>(inlineOffset_);
        // Initialized for a page's own content alone; in other streams the offset already counts
        // from the start of the container.
        if (pageContents_.isInitialized()) {
            // The offset in the page's streams run together, back to the stream it falls in.
            if (!segmentsRead_) {
                // Set before the attempt, so that a page whose streams cannot be read is not tried
                // again for each of its inline images. Without segments the container stays empty
                // and the offset counts from the start of the joined data.
                segmentsRead_ = true;
                try {
                    segments_ = content_segments(pageContents_);
                } catch (std::exception &) {
                    segments_.clear();
                }
            }
            // Starts do not decrease, so the last match is the stream that holds the image. With
            // starts 0 and 11, offset 15 becomes offset 4 of the second stream.
            for (const Segment &segment : segments_)
                if (segment.start <= inlineOffset_) {
                    container = segment.stream;
                    offset = static_cast<long long>(inlineOffset_ - segment.start);
                }
        }
        Draw d = draw_here(state_.ctm);
        if (c_.collector.seen_inline({container, offset}, &d))
            return;
        FoundImage image;
        image.isInline = true;
        image.container = container;
        image.offset = offset;
        // Made after the check for a repeat, so that a merged draw adds no stream to the document.
        image.stream = c_.qpdf.newStream(data);
        QPDFObjectHandle dict = expand_inline_dictionary(inlineDict_);
        // Taken out so that the copying below does not overwrite the /Length that belongs to the
        // new stream.
        dict.removeKey("/Length");
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        // The stream holds the bytes as they stand; its /Filter, set here,
        // decodes them like any image stream's.
        for (const std::string &key : dict.getKeys())
            image.stream.getDict().replaceKey(key, dict.getKey(key));
        c_.collector.inline_image(std::move(image), std::move(d));
    }

    // What led to the streams walked inside it, for their placements:
    // the first place reached from the pages' content names it.
    struct ViaScope {
        // A text already set is kept, so a glyph inside a pattern is reported under the pattern.
        ViaScope(ContentWalker *walker, const std::string &via) : c_(walker->c_), saved_(c_.via)
        {
            if (saved_.empty())
                c_.via = via;
        }
        // Runs when the scope is left by an exception too, so the text cannot stick to later
        // draws.
        ~ViaScope() { c_.via = saved_; }
        ViaScope(const ViaScope &) = delete;
        ViaScope &operator=(const ViaScope &) = delete;
        WalkContext &c_;
        std::string saved_;
    };

    WalkContext &c_;
    Place place_;
    QPDFObjectHandle resources_;
    Matrix base_;                   // the space patterns here are laid in
    QPDFObjGen container_;
    QPDFObjectHandle pageContents_;
    std::vector<Segment> segments_;
    bool segmentsRead_ = false;
    State state_;
    std::vector<State> stack_;
    // Kept outside State, so q and Q leave the text position alone; BT resets both.
    Matrix tm_, tlm_;
    std::vector<QPDFObjectHandle> operands_;
    std::vector<QPDFObjectHandle> inlineDict_;
    std::size_t inlineOffset_ = 0;
    bool inInlineImage_ = false;
};

} // namespace

// These words end up in the placement records. With no default case, a compiler that checks
// switches over enums can point out a new Place that has no word yet.
const char *place_name(Place place)
{
    switch (place) {
    case Place::Content: return "page";
    case Place::Pattern: return "pattern";
    case Place::SoftMask: return "soft-mask";
    case Place::Annotation: return "annotation";
    case Place::AnnotationOther: return "annotation-state";
    case Place::Glyph: return "glyph";
    case Place::NotDrawn: return "not-drawn";
    case Place::Revision: return "revision";
    }
    return "?";
}

PageGeometry page_geometry(QPDFObjectHandle pageObject)
{
    PageGeometry g;
    QPDFPageObjectHelper page(pageObject);
    double box[4];
    // getAttribute also finds values inherited from the page tree. A malformed /CropBox is treated
    // like a missing one; with neither box usable, the defaults of PageGeometry stand.
    if (rectangle_of(page.getAttribute("/CropBox", false), box) ||
        rectangle_of(page.getAttribute("/MediaBox", false), box)) {
        g.llx = std::min(box[0], box[2]);
        g.lly = std::min(box[1], box[3]);
        g.urx = std::max(box[0], box[2]);
        g.ury = std::max(box[1], box[3]);
    }
    long long rotate = 0;
    // Brings the angle into 0 to 270 and down to a multiple of 90: -90 becomes 270, 450 becomes 90
    // and 100 becomes 90.
    if (page.getAttribute("/Rotate", false).getValueAsInt(rotate))
        g.rotate = static_cast<int>(((rotate % 360) + 360) % 360 / 90 * 90);
    // Read from the page itself, as this key is not inherited. Zero and negative values fall back
    // to 1.
    const double unit = number_of(pageObject.getKey("/UserUnit"), 1);
    g.userUnit = unit > 0 ? unit : 1;
    return g;
}

namespace {

// An appearance stream drawn for its annotation: its /BBox through its
// /Matrix, fitted to the annotation's /Rect.
void walk_appearance(WalkContext &c, Place place, QPDFObjectHandle annotation, QPDFObjectHandle appearance,
                     const std::string &via)
{
    QPDFObjectHandle dict = appearance.getDict();
    const Matrix form = matrix_of(dict.getKey("/Matrix"));
    double rect[4], bbox[4];
    Matrix fit;
    // If either box is missing or malformed, fit keeps its initial value and the form's matrix
    // alone places the content.
    if (rectangle_of(annotation.getKey("/Rect"), rect) && rectangle_of(dict.getKey("/BBox"), bbox)) {
        double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
        // All four corners are needed, because a rotation in the matrix can make any of them the
        // extreme one. Bit 0 picks the x and bit 1 the y, so corner 3 is the second point of the
        // box.
        for (int corner = 0; corner < 4; ++corner) {
            double x = 0, y = 0;
            form.apply(bbox[corner & 1 ? 2 : 0], bbox[corner & 2 ? 3 : 1], &x, &y);
            minX = std::min(minX, x);
            minY = std::min(minY, y);
            maxX = std::max(maxX, x);
            maxY = std::max(maxY, y);
        }
        const double rx = std::min(rect[0], rect[2]), ry = std::min(rect[1], rect[3]);
        // A box without width or height gets the scale 1, which avoids a division by zero.
        const double sx = maxX > minX ? std::fabs(rect[2] - rect[0]) / (maxX - minX) : 1;
        const double sy = maxY > minY ? std::fabs(rect[3] - rect[1]) / (maxY - minY) : 1;
        // Scales first, then shifts the lower left corner onto the rectangle's. A box from 0 to 50
        // on a rectangle from 100 to 200 gives a scale of 2 and a shift of 100.
        fit = Matrix{sx, 0, 0, sy, rx - minX * sx, ry - minY * sy};
    }
    QPDFObjectHandle resources = dict.getKey("/Resources");
    // Set directly and cleared afterwards, as nothing encloses an appearance. Patterns and masks
    // inside it find via filled and so keep the annotation's text.
    c.via = via;
    ContentWalker::walk_stream(c, place, appearance, resources.isDictionary() ? resources : QPDFObjectHandle::newDictionary(),
                               Matrix::product(form, fit), "appearance", "");
    c.via.clear();
}

// The annotations of a page: the appearance each shows (its normal one in
// its current state), and with annotationsAll every other.
void walk_annotations(WalkContext &c, QPDFObjectHandle page)
{
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray())
        return;
    struct Appearance {
        Place place;
        QPDFObjectHandle annotation, stream;
        std::string via;
    };
    // Gathered in full before the first one is walked, so an exception during the gathering leaves
    // none of this page's appearances walked.
    std::vector<Appearance> appearances;
    for (auto &annotation : annots.getArrayAsVector()) {
        if (!annotation.isDictionary())
            continue;
        QPDFObjectHandle ap = annotation.getKey("/AP");
        if (!ap.isDictionary())
            continue;
        QPDFObjectHandle as = annotation.getKey("/AS");
        // Without /AS this is empty and equals no state, since keys start with a slash. The states
        // of such an annotation then count as not shown.
        const std::string current = as.isName() ? as.getName() : "";
        const std::string id = annotation.isIndirect() ? annotation.getObjGen().unparse(' ') + " R" : "(direct)";
        for (const char *kind : {"/N", "/R", "/D"}) {
            QPDFObjectHandle entry = ap.getKey(kind);
            // An entry is either one stream or a dictionary of streams by state. With /AS /On, and
            // /On and /Off under /N, /On is shown and /Off is walked just with annotationsAll.
            if (entry.isStream()) {
                const bool shown = std::string(kind) == "/N";
                if (shown || c.options.annotationsAll)
                    appearances.push_back({shown ? Place::Annotation : Place::AnnotationOther, annotation, entry,
                                           "annotation " + id + " " + kind});
            } else if (entry.isDictionary()) {
                for (const std::string &state : entry.getKeys()) {
                    QPDFObjectHandle stream = entry.getKey(state);
                    if (!stream.isStream())
                        continue;
                    const bool shown = std::string(kind) == "/N" && state == current;
                    if (shown || c.options.annotationsAll)
                        appearances.push_back({shown ? Place::Annotation : Place::AnnotationOther, annotation,
                                               stream,
                                               "annotation " + id + " " + kind + " " +
                                                   QPDFObjectHandle::newName(state).unparse()});
                }
            }
        }
    }
    for (const Appearance &a : appearances)
        walk_appearance(c, a.place, a.annotation, a.stream, a.via);
}

} // namespace

std::vector<FoundImage> walk_pages(QPDF &qpdf, const std::vector<PageToWalk> &pages, const FindOptions &options,
                                   std::vector<std::string> *notes)
{
    Collector collector(options.dedup);
    for (PageToWalk p : pages) {
        // A fresh context per page, with no open streams and an empty via; the collector and the
        // notes carry over.
        WalkContext c{qpdf, options, collector, notes, p.number, PageGeometry(), {}, {}};
        QPDFPageObjectHelper page(p.page);
        // Content and annotations have separate try blocks, so a broken content stream does not
        // cost the page its annotations, and images recorded before the error remain.
        try {
            // Has to come before the parsing, because each draw copies the geometry at the moment
            // it is recorded.
            c.geometry = page_geometry(p.page);
            QPDFObjectHandle resources = page.getAttribute("/Resources", false);
            ContentWalker walker(c, Place::Content, resources, Matrix(), QPDFObjGen(), p.page.getKey("/Contents"));
            page.parseContents(&walker);
        } catch (std::exception &e) {
            notes->push_back("page " + std::to_string(p.number) + ": content stream: " + e.what());
        }
        try {
            walk_annotations(c, p.page);
        } catch (std::exception &e) {
            notes->push_back("page " + std::to_string(p.number) + ": annotations: " + e.what());
        }
    }
    // Noted once for the whole run, however many placements were dropped.
    if (collector.capped())
        notes->push_back("more than " + std::to_string(MaxExtraPlacements) +
                         " repeated placements; the images' records list the first only");
    return collector.finish();
}
