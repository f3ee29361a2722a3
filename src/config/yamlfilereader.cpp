/*
 * Turns a file's bytes into either a YAML node document or a compact tree, in stages that each
 * stop at the first failure: reading, a UTF-8 check, then parsing. Both routes share the first two
 * stages, and a failing stage leaves its reason in `m_error`. The tree route also keeps the bytes
 * it parsed, so that the nodes can be dropped and built again later from the same text.
 */
#include "config/yamlfilereader.h"

#include "config/yamlparser.h"

#include <QFile>

#include <string>
#include <vector>

namespace {

QString lineAndColumn(int line, int column)
{
    return QStringLiteral("line %1, column %2").arg(line).arg(column);
}

// One body serves both `YAML::Node` and `ConfigNode`, which answer the same four questions used
// here.
template <typename Node>
bool mapOrNull(const Node& node, const char* what)
{
    // An absent key gives a node that must not be asked for its kind.
    if (!node.IsDefined() || node.IsNull())
        return false;
    if (node.IsMap())
        return true;
    throw YAML::RepresentationException(node.Mark(), std::string(what) + " must be a map");
}

} // namespace

bool YamlFileReader::readBytes(const QString& path, QByteArray& bytes)
{
    m_error.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot be opened: ") + file.errorString();
        return false;
    }
    bytes = file.readAll();
    // `readAll` has no failure result of its own, so a read broken off midway shows only in the
    // file's error state.
    if (file.error() != QFileDevice::NoError) {
        m_error = QStringLiteral("cannot be read: ") + file.errorString();
        return false;
    }
    return true;
}

bool YamlFileReader::checkText(const QByteArray& bytes)
{
    const int invalid = invalidUtf8Offset(bytes);
    if (invalid < 0)
        return true;
    const int lineStart = invalid == 0 ? 0 : bytes.lastIndexOf('\n', invalid - 1) + 1;
    const int line = bytes.left(invalid).count('\n') + 1;
    m_error = lineAndColumn(line, invalid - lineStart + 1) + QStringLiteral(": not UTF-8 text");
    return false;
}

bool YamlFileReader::read(const QString& path)
{
    // Rebinding, not assigning: assigning into a node would merge the new
    // document's node store into the old one's, node by node.
    m_document.reset();
    QByteArray bytes;
    return readBytes(path, bytes) && parse(bytes);
}

bool YamlFileReader::parse(const QByteArray& bytes)
{
    m_document.reset();
    m_error.clear();
    if (!checkText(bytes))
        return false;
    try {
        m_document.reset(loadSingleDocument(std::string(bytes.constData(), size_t(bytes.size()))));
    } catch (const YAML::Exception& exception) {
        m_document.reset();
        m_error = describe(exception);
        return false;
    }
    return true;
}

bool YamlFileReader::readTree(const QString& path)
{
    m_tree.clear();
    m_text.clear();
    // Cleared before anything can fail, so that `restoreTree` does nothing after a failed read.
    m_treeReleased = false;
    QByteArray bytes;
    if (!readBytes(path, bytes) || !checkText(bytes))
        return false;
    try {
        m_tree.parse(bytes.constData(), size_t(bytes.size()));
    } catch (const YAML::Exception& exception) {
        m_error = describe(exception);
        return false;
    }
    // Kept only once the parse has succeeded; after a failure the text stays empty.
    m_text = bytes;
    return true;
}

void YamlFileReader::releaseTree()
{
    m_tree.clear();
    m_treeReleased = true;
}

void YamlFileReader::restoreTree()
{
    if (!m_treeReleased)
        return;
    // The text parsed once already; the same bytes give the same nodes.
    m_tree.parse(m_text.constData(), size_t(m_text.size()));
    // Reached only when the parse did not throw, so a failed restore can be tried again.
    m_treeReleased = false;
}

YAML::Node YamlFileReader::loadSingleDocument(const std::string& text)
{
    const std::vector<YAML::Node> documents = YamlParser::loadAll(text.data(), text.size());
    if (documents.empty())
        return YAML::Node();
    // A document after the first would be dropped by every rewrite of the
    // file; an empty one (a stray "---" at the end) holds nothing to lose.
    for (size_t i = 1; i < documents.size(); ++i) {
        // "a: 1" followed by a bare "---" passes, while "---" and then "b: 2" raises the
        // exception, which `parse` turns into `m_error`.
        if (!documents[i].IsNull()) {
            throw YAML::ParserException(documents[i].Mark(),
                                        "a second YAML document starts here; a configuration is one document");
        }
    }
    return documents.front();
}

QString YamlFileReader::describe(const YAML::Exception& exception)
{
    // `msg` is the bare message; `what()` would already carry the library's own wording of the
    // position.
    const QString message = QString::fromStdString(exception.msg);
    if (exception.mark.is_null())
        return message;
    return position(exception.mark) + QStringLiteral(": ") + message;
}

QString YamlFileReader::position(const YAML::Mark& mark)
{
    return mark.is_null() ? QString() : lineAndColumn(mark.line + 1, mark.column + 1);
}

bool YamlFileReader::isMapOrNull(const YAML::Node& node, const char* what)
{
    return mapOrNull(node, what);
}

bool YamlFileReader::isMapOrNull(const ConfigNode& node, const char* what)
{
    return mapOrNull(node, what);
}

int YamlFileReader::invalidUtf8Offset(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int size = bytes.size();
    int i = 0;
    while (i < size) {
        const unsigned lead = data[i];
        if (lead == 0)
            return i;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        // The smallest code point that needs this length; a smaller result is an overlong form, as
        // C0 80 gives 0, below 0x80.
        unsigned minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            minimum = 0x10000;
        } else {
            // A continuation byte without a lead (80 to BF) or a byte from F8 up cannot start a
            // character.
            return i;
        }
        if (size - i < length)
            return i;
        // The shift leaves the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. C3
        // A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
        unsigned codePoint = lead & (0x7Fu >> length);
        for (int k = 1; k < length; ++k) {
            const unsigned next = data[i + k];
            if ((next & 0xC0) != 0x80)
                return i;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not text.
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return i;
        i += length;
    }
    return -1;
}
