// What Windows reads from the built program file before any of its code runs: the manifest
// (a malformed one stops the program from starting at all), the version information Explorer
// shows and the icon. Each is printed as read, and compared with the build's options.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <set>
#include <vector>

#include <windows.h>

namespace {

// INSTALLER_PATH comes from the build. It is converted to a wide string because the Windows calls
// below take wide strings.
const std::wstring program = QString::fromUtf8(INSTALLER_PATH).toStdWString();

// The manifest's elements, each with its text and attributes.
struct Element {
    QString text;
    std::map<QString, QString> attributes;
};

// Returns an empty string when the element has no such attribute.
QString Attribute(const Element &element, const char *name)
{
    const auto found = element.attributes.find(QString::fromLatin1(name));
    return found == element.attributes.end() ? QString() : found->second;
}

// Maps each element's local name to its text and attributes. An element is entered only when it
// closes, so children go in before their parents. The open vector is the stack of elements not yet
// closed. An element's text is only its own trimmed character data, joined together, and never its
// children's. A parse error fails the test, and the elements read so far are still returned.
std::multimap<QString, Element> ParseManifest(const QByteArray &manifest)
{
    std::multimap<QString, Element> elements;
    std::vector<std::pair<QString, Element>> open;
    QXmlStreamReader xml(manifest);
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            Element element;
            for (const QXmlStreamAttribute &attribute : xml.attributes())
                element.attributes[attribute.name().toString()] = attribute.value().toString();
            open.emplace_back(xml.name().toString(), element);
            break;
        }
        case QXmlStreamReader::Characters:
            // Character data outside every element has no owner, so it is dropped.
            if (!open.empty())
                open.back().second.text += xml.text().trimmed();
            break;
        case QXmlStreamReader::EndElement:
            elements.insert(open.back());
            open.pop_back();
            break;
        default:
            break;
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return elements;
}

class ProgramResources : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loaded only as data and as an image resource, so none of the program's code runs, yet
        // FindResourceW can still search it.
        module = LoadLibraryExW(program.c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << GetLastError();
    }
    void TearDown() override
    {
        // A failed load in SetUp leaves module null, so there is nothing to free.
        if (module)
            FreeLibrary(module);
    }
    // Returns an empty array when the resource is missing. Otherwise the bytes are copied into the
    // QByteArray, which keeps them valid after FreeLibrary.
    QByteArray Resource(const wchar_t *name, const wchar_t *type) const
    {
        const HRSRC found = FindResourceW(module, name, type);
        if (!found)
            return {};
        return QByteArray(static_cast<const char *>(LockResource(LoadResource(module, found))),
                          qsizetype(SizeofResource(module, found)));
    }
    HMODULE module = nullptr;
};

TEST_F(ProgramResources, ManifestAsksForTheUsersRightsPerMonitorDpiAndLongPaths)
{
    // The loader reads a program's manifest from resource 1 only.
    const QByteArray manifest = Resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_FALSE(manifest.isEmpty());
    // The whole manifest is printed, so a failing run shows what was actually read.
    std::cout << manifest.toStdString() << std::endl;
    const std::multimap<QString, Element> elements = ParseManifest(manifest);
    // Fails unless exactly one element has the name, and returns that element, or an empty Element
    // when there is none.
    const auto one = [&](const char *name) {
        EXPECT_EQ(elements.count(name), 1u) << name;
        const auto found = elements.find(name);
        return found == elements.end() ? Element{} : found->second;
    };
    EXPECT_EQ(Attribute(one("requestedExecutionLevel"), "level"), "asInvoker");
    EXPECT_EQ(one("dpiAwareness").text, "PerMonitorV2, PerMonitor");
    EXPECT_EQ(one("dpiAware").text, "true/pm");
    EXPECT_EQ(one("longPathAware").text, "true");
    std::set<QString> systems;
    // The supportedOS entries are collected by their Id attribute, so order and duplicates do not
    // matter.
    for (auto [it, end] = elements.equal_range("supportedOS"); it != end; ++it)
        systems.insert(Attribute(it->second, "Id"));
    EXPECT_TRUE(systems.count("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}")) << "Windows 10 and 11";
    EXPECT_TRUE(systems.count("{1f676c76-80e1-4239-95bb-83d0f6d0da78}")) << "Windows 8.1";
}

TEST_F(ProgramResources, IconIsTheOneQtGivesItsWindows)
{
    EXPECT_FALSE(Resource(L"IDI_ICON1", MAKEINTRESOURCEW(14)).isEmpty()); // RT_GROUP_ICON
}

TEST(ProgramVersion, NamesTheProductAsConfigured)
{
    // The second argument is an output the call requires; it is not used here.
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    QByteArray info(qsizetype(size), '\0');
    ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, info.data()));

    const std::pair<const wchar_t *, QString> expected[] = {
        {L"ProductName", QString::fromUtf8(INSTALLER_PRODUCT_NAME)},
        {L"CompanyName", QString::fromUtf8(INSTALLER_COMPANY)},
        {L"FileDescription", QString::fromUtf8(INSTALLER_DESCRIPTION)},
        {L"ProductVersion", QString::fromUtf8(INSTALLER_PRODUCT_VERSION)},
        {L"FileVersion", QString::fromUtf8(INSTALLER_PRODUCT_VERSION)},
        {L"OriginalFilename", QStringLiteral("Installer.exe")},
    };
    for (const auto &[name, value] : expected) {
        // Only the string table for the language and code-page pair 080404B0 is looked up, so a
        // table under any other pair fails the query.
        const std::wstring key = std::wstring(L"\\StringFileInfo\\080404B0\\") + name;
        void *text = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(info.data(), key.c_str(), &text, &length))
            << QString::fromWCharArray(name).toStdString();
        // For a string value, text points at a NUL-terminated wide string, so length is not
        // needed.
        const QString read = QString::fromWCharArray(static_cast<const wchar_t *>(text));
        std::cout << QString::fromWCharArray(name).toStdString() << ": " << read.toStdString() << std::endl;
        EXPECT_EQ(read, value);
    }

    void *fixed = nullptr;
    UINT length = 0;
    // The root query "\\" yields the fixed-size VS_FIXEDFILEINFO block, which holds the numeric
    // version.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &fixed, &length));
    const auto *numbers = static_cast<const VS_FIXEDFILEINFO *>(fixed);
    // Builds the dotted version from the high and low words of the two 32-bit halves.
    const QString version = QStringLiteral("%1.%2.%3.%4")
                                .arg(HIWORD(numbers->dwFileVersionMS))
                                .arg(LOWORD(numbers->dwFileVersionMS))
                                .arg(HIWORD(numbers->dwFileVersionLS))
                                .arg(LOWORD(numbers->dwFileVersionLS));
    std::cout << "file version: " << version.toStdString() << std::endl;
    QStringList parts = QString::fromUtf8(INSTALLER_PRODUCT_VERSION).split(u'.');
    while (parts.size() < 4)
        parts.append(QStringLiteral("0"));
    EXPECT_EQ(version, parts.join(u'.'));
}

} // namespace
