/*
 * Finds images that a walk of the pages did not draw, in the open document and in the file's bytes
 * up to each earlier %%EOF. The list from image_objects serves both searches: undrawn_images
 * filters it by object number, while revision_images compares content, since a number may mean
 * another object in another revision. Each earlier revision is opened as a QPDF of its own, and
 * the images returned from it are handles into that document, so it has to stay open through keep.
 */
#include "revisions.h"

#include <fstream>
#include <iterator>

#include "sha256.h"

namespace {

bool is_image(QPDFObjectHandle object)
{
    if (!object.isStream())
        return false;
    QPDFObjectHandle subtype = object.getDict().getKey("/Subtype");
    return subtype.isName() && subtype.getName() == "/Image";
}

// What makes two image objects the same image: their dictionaries (without
// /Length) and their bytes as stored.
std::string identity_of(QPDFObjectHandle image)
{
    // The key is removed from a copy, so the document's own dictionary stays as it was.
    QPDFObjectHandle dict = image.getDict().shallowCopy();
    dict.removeKey("/Length");
    std::string raw;
    try {
        std::shared_ptr<Buffer> data = image.getRawStreamData();
        raw.assign(reinterpret_cast<const char *>(data->getBuffer()), data->getSize());
    } catch (std::exception &) {
        // Unreadable streams share this text, so they are told apart by their dictionaries alone.
        raw = "(unreadable)";
    }
    return sha256_hex(raw) + " " + dict.unparse();
}

} // namespace

std::vector<QPDFObjectHandle> image_objects(QPDF &qpdf)
{
    std::vector<QPDFObjectHandle> images;
    for (auto &object : qpdf.getAllObjects())
        if (is_image(object))
            images.push_back(object);
    return images;
}

std::vector<FoundImage> undrawn_images(const std::vector<QPDFObjectHandle> &images, const std::set<QPDFObjGen> &drawn)
{
    // A mask is drawn with its image, never by itself.
    std::set<QPDFObjGen> masks;
    for (QPDFObjectHandle image : images)
        for (const char *key : {"/Mask", "/SMask"}) {
            QPDFObjectHandle mask = image.getDict().getKey(key);
            // /Mask may also be an array of colour keys, and an absent key gives a null object;
            // neither is a stream to exclude.
            if (mask.isStream())
                masks.insert(mask.getObjGen());
        }
    std::vector<FoundImage> found;
    for (QPDFObjectHandle image : images) {
        const QPDFObjGen og = image.getObjGen();
        if (drawn.count(og) != 0 || masks.count(og) != 0)
            continue;
        FoundImage f;
        f.objgen = og;
        f.stream = image;
        f.place = Place::NotDrawn;
        f.resources = QPDFObjectHandle::newDictionary();
        found.push_back(f);
    }
    return found;
}

std::vector<FoundImage> revision_images(const std::vector<QPDFObjectHandle> &objects, const std::string &path, const std::string &password,
                                        std::vector<std::shared_ptr<Revision>> *keep,
                                        std::vector<std::string> *notes)
{
    std::vector<FoundImage> found;
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Each update ends with its own %%EOF; the last one ends the current revision.
    std::vector<std::size_t> ends;
    // Each entry is the offset just past a mark: one found at 100 gives 105, the length of the
    // prefix to cut.
    for (std::size_t at = bytes.find("%%EOF"); at != std::string::npos; at = bytes.find("%%EOF", at + 5))
        ends.push_back(at + 5);
    // A file that could not be opened gives empty bytes and also leaves here.
    if (ends.size() < 2)
        return found;
    ends.pop_back();
    // Seeding the set with the current images lets the one insert below reject both those and
    // repeats from earlier revisions.
    std::set<std::string> known;
    for (QPDFObjectHandle image : objects)
        known.insert(identity_of(image));
    for (std::size_t i = 0; i < ends.size(); ++i) {
        auto revision = std::make_shared<Revision>();
        revision->number = static_cast<int>(i) + 1;
        // QPDF reads from this buffer without copying it, so the bytes live in the Revision beside
        // it; qpdf is declared after bytes and so is destroyed first.
        revision->bytes = bytes.substr(0, ends[i]) + "\n";
        revision->qpdf = std::make_unique<QPDF>();
        revision->qpdf->setSuppressWarnings(true);
        revision->qpdf->setAttemptRecovery(true);
        std::size_t before = found.size();
        try {
            const std::string name = path + " (revision " + std::to_string(revision->number) + ")";
            revision->qpdf->processMemoryFile(name.c_str(), revision->bytes.data(), revision->bytes.size(),
                                              password.empty() ? nullptr : password.c_str());
            for (QPDFObjectHandle image : image_objects(*revision->qpdf)) {
                if (!known.insert(identity_of(image)).second)
                    continue;
                FoundImage f;
                f.objgen = image.getObjGen();
                f.stream = image;
                f.place = Place::Revision;
                f.revision = revision->number;
                f.resources = QPDFObjectHandle::newDictionary();
                found.push_back(f);
            }
        } catch (std::exception &e) {
            // A throw may come midway through the list; images already added would refer to a
            // document about to be closed.
            found.resize(before);
            notes->push_back("revision " + std::to_string(revision->number) + " cannot be read: " + e.what());
            continue;
        }
        // A revision that adds no image is not kept and closes at the end of this pass.
        if (found.size() > before)
            keep->push_back(revision);
    }
    return found;
}
