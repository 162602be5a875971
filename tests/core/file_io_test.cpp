#include "core/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>

using namespace veltrin;

namespace {
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sets the process umask for one test and gives the old one back.
struct Umask {
    explicit Umask(mode_t mask)
        : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};
} // namespace

// Whatever sits at the temporary name is replaced, never followed: a link planted there by another
// process must not make the save write the vault over its target.
TEST(WriteFileWhole, NeverFollowsWhatSitsAtTheTemporaryName) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vault.json"));
    const QString victim = dir.filePath(QStringLiteral("victim"));
    writeFileWhole(victim, "precious");

    struct Planted {
        const char* name;
        std::function<void(const QString& tmp)> plant;
    };
    const Planted cases[] = {
        {"link to another file",
         [&](const QString& tmp) {
             ASSERT_TRUE(QFile::link(victim, tmp));
         }},
        {"dangling link",
         [&](const QString& tmp) {
             ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), tmp));
         }},
        {"stale file open to all",
         [&](const QString& tmp) {
             QFile f(tmp);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("left over from an interrupted save, longer than the new contents");
             f.close();
             ASSERT_EQ(::chmod(QFile::encodeName(tmp).constData(), 0666), 0);
         }},
    };
    for (const Planted& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant(path + QStringLiteral(".tmp"));
        writeFileWhole(path, QByteArray("new vault ") + c.name);
        EXPECT_EQ(contents(path), QByteArray("new vault ") + c.name);
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_EQ(modeOf(path), mode_t(0600));
        EXPECT_EQ(contents(victim), QByteArray("precious"));
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tmp")));
    }
}

TEST(WriteFileWhole, FoldersItMakesAreTheUsersOnlyWhateverTheUmask) {
    QTemporaryDir dir;
    const Umask open(0);
    const QString path = dir.filePath(QStringLiteral("data/Veltrin/Veltrin Auth/vault.json"));
    writeFileWhole(path, "x");
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("data"))), mode_t(0700));
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("data/Veltrin"))), mode_t(0700));
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("data/Veltrin/Veltrin Auth"))), mode_t(0700));
    EXPECT_EQ(modeOf(path), mode_t(0600));

    // A folder that is already there is the user's business: it is used as it is.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    writeFileWhole(dir.filePath(QStringLiteral("export.txt")), "y");
    EXPECT_EQ(modeOf(dir.path()), mode_t(0755));
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("export.txt"))), mode_t(0600));
}

// What a picked file or one of the app's own files may turn out to be: only a regular file is read, and
// never past the limit, whatever size it reports. A pipe with no writer must be refused, not waited on.
TEST(ReadFileBounded, ReadsRegularFilesUpToTheLimitAndRefusesEverythingElse) {
    QTemporaryDir dir;
    const auto place = [&dir](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(place("full"), QByteArray(100, 'x'));
    write(place("empty"), {});
    ASSERT_EQ(::mkfifo(QFile::encodeName(place("pipe")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), place("zero.json")));
    ASSERT_TRUE(QFile::link(place("full"), place("link")));

    using Reason = ReadError::Reason;
    const struct {
        const char* name;
        qsizetype limit;
        std::optional<Reason> refused;
        qsizetype size;
    } cases[] = {
        {"full", 100, std::nullopt, 100},
        {"link", 100, std::nullopt, 100},
        {"empty", 10, std::nullopt, 0},
        {"full", 99, Reason::tooLarge, 0},
        {"pipe", 100, Reason::notAFile, 0},
        {"zero.json", 100, Reason::notAFile, 0},
        {".", 100, Reason::notAFile, 0},
        {"missing", 100, Reason::failed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const QByteArray bytes = readFileBounded(place(c.name), c.limit);
            EXPECT_FALSE(c.refused);
            EXPECT_EQ(bytes.size(), c.size);
        } catch (const ReadError& e) {
            ASSERT_TRUE(c.refused) << e.message().toStdString();
            EXPECT_EQ(e.reason(), *c.refused);
            EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(place(c.name))));
        }
    }
}
