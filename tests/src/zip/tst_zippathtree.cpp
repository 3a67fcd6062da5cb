// The path tree and the link resolver that safe extraction stands on, over
// real folders: where links lead, and what finding out costs in nodes kept
// and in bytes of path the system walks, at sizes where a walk that costs the
// square of a path's length is a hundred times over.

#include "linkresolver_p.h"
#include "pathtree_p.h"

#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <unistd.h>

using Zip::Internal::LinkResolver;
using Zip::Internal::PathTree;

namespace {
using Links = QList<std::pair<QString, QString>>; // name, target

// A chain of links: first -> name1 -> ... -> name<count - 1> -> end.
Links chain(const QString &name, int count, const QString &end)
{
    Links links;
    for (int i = 0; i < count; ++i)
        links.append({i == 0 ? name : name + QString::number(i),
                      i == count - 1 ? end : name + QString::number(i + 1)});
    return links;
}
} // namespace

class tst_ZipPathTree : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void resolutions_data();
    void resolutions();
    void deepTargetsThroughMissingFolders();
    void deepTargetsThroughFolders();
    void chainsAreReadOnce();
    void noLookIsNoFolder();
    void madeFoldersHoldWhatTheDiskSays();

private:
    QString freshFolder();
    static int nodeOf(PathTree &tree, int folder, const QString &relative);

    QTemporaryDir m_dir;
    int m_folders = 0;
};

void tst_ZipPathTree::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

QString tst_ZipPathTree::freshFolder()
{
    const QString folder = m_dir.filePath(QString::number(++m_folders));
    QDir().mkpath(folder);
    return folder;
}

int tst_ZipPathTree::nodeOf(PathTree &tree, int folder, const QString &relative)
{
    for (const QString &part : relative.split(u'/', Qt::SkipEmptyParts))
        folder = tree.child(folder, part);
    return folder;
}

void tst_ZipPathTree::resolutions_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<Links>("links"); // the first is resolved
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("leadsTo"); // relative to the folder; "../x" outside
    QTest::addColumn<int>("below");

    const int followed = LinkResolver::Followed;
    QTest::newRow("missing folders taken as they stand")
        << QStringList() << QStringList() << Links{{"l", "u/t/t/x"}} << followed << "u" << 3;
    QTest::newRow("back up out of missing folders")
        << QStringList() << QStringList() << Links{{"l", "u/t/../../x"}} << followed << "x" << 0;
    QTest::newRow("out through missing folders")
        << QStringList() << QStringList() << Links{{"l", "u/t/../../../x"}} << followed << "../x"
        << 0;
    QTest::newRow("below a file") << QStringList() << QStringList{"f"}
                                  << Links{{"l", "f/t/../../a"}} << followed << "a" << 0;
    QTest::newRow("through a link into missing folders")
        << QStringList() << QStringList() << Links{{"l", "m/w/../.."}, {"m", "u/v"}} << followed
        << "u" << 0;
    QTest::newRow("through an existing folder and a link back up")
        << QStringList{"a/b"} << QStringList() << Links{{"l", "a/b/up/x"}, {"a/b/up", "../.."}}
        << followed << "x" << 0;
    QTest::newRow("loop of one") << QStringList() << QStringList() << Links{{"l", "l"}}
                                 << int(LinkResolver::Loop) << QString() << 0;
    QTest::newRow("loop into itself") << QStringList() << QStringList() << Links{{"l", "l/x"}}
                                      << int(LinkResolver::Loop) << QString() << 0;
    QTest::newRow("loop of two") << QStringList() << QStringList() << Links{{"l", "m"}, {"m", "l"}}
                                 << int(LinkResolver::Loop) << QString() << 0;
    QTest::newRow("40 links") << QStringList{"end"} << QStringList() << chain("l", 40, "end")
                              << followed << "end" << 0;
    QTest::newRow("41 links") << QStringList{"end"} << QStringList() << chain("l", 41, "end")
                              << int(LinkResolver::TooManyLinks) << QString() << 0;
    QTest::newRow("41 links, the last two in one target")
        << QStringList{"end"} << QStringList()
        << (chain("l", 39, "m/n") << Links{{"m", "."}, {"n", "end"}})
        << int(LinkResolver::TooManyLinks) << QString() << 0;
}

void tst_ZipPathTree::resolutions()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, files);
    QFETCH(Links, links);
    QFETCH(int, failure);
    QFETCH(QString, leadsTo);
    QFETCH(int, below);
    const QString folder = freshFolder();
    for (const QString &path : folders)
        QVERIFY(QDir(folder).mkpath(path));
    for (const QString &path : files)
        QVERIFY(TestSupport::writeFile(folder + u'/' + path, "file"));
    for (const auto &[name, target] : links)
        QVERIFY(QFile::link(target, folder + u'/' + name));

    PathTree tree;
    const int root = tree.intern(folder);
    LinkResolver resolver(tree);
    const LinkResolver::Resolution resolved =
        resolver.resolve(nodeOf(tree, root, links.first().first));
    QCOMPARE(int(resolved.failure), failure);
    QCOMPARE(resolved.node < 0, failure != LinkResolver::Followed);
    if (resolved.node < 0)
        return;
    QCOMPARE(tree.path(resolved.node), QDir::cleanPath(folder + u'/' + leadsTo));
    QCOMPARE(resolved.below, below);
}

// Links whose targets run down a thousand folders of their own that do not
// exist: below the first missing name nothing is asked or kept.
void tst_ZipPathTree::deepTargetsThroughMissingFolders()
{
    constexpr int Links = 200;
    constexpr int Levels = 1000;
    const QString folder = freshFolder();
    for (int i = 0; i < Links; ++i) {
        QVERIFY(QFile::link(QStringLiteral("u%1/").arg(i) + QStringLiteral("t/").repeated(Levels)
                                + u'x',
                            folder + QStringLiteral("/l%1").arg(i)));
    }

    PathTree tree;
    const int root = tree.intern(folder);
    const int nodesBefore = tree.size();
    LinkResolver resolver(tree);
    for (int i = 0; i < Links; ++i) {
        const LinkResolver::Resolution resolved =
            resolver.resolve(tree.child(root, QStringLiteral("l%1").arg(i)));
        QVERIFY(resolved.node >= 0);
        QVERIFY(tree.isWithin(resolved.node, root));
        QCOMPARE(resolved.below, Levels + 1);
    }
    // The link and the first missing name each; asking about every level
    // keeps and looks up Links * Levels nodes, with paths a thousand deep.
    QVERIFY2(tree.size() - nodesBefore <= 2 * Links, qPrintable(QString::number(tree.size())));
    QVERIFY2(tree.pathBytesLookedUp() < 20 * Links + tree.pathLength(root),
             qPrintable(QString::number(tree.pathBytesLookedUp())));
}

// Links whose targets run down a thousand folders that exist: each is
// looked up once, relative to its parent, and links that end below the same
// deep folder cost what their own targets do.
void tst_ZipPathTree::deepTargetsThroughFolders()
{
    constexpr int Levels = 1000;
    constexpr int Links = 200;
    const QString folder = freshFolder();
    const QString deep = QStringLiteral("d/").repeated(Levels);
    QVERIFY(QDir(folder).mkpath(deep));
    QVERIFY(QFile::link(deep, folder + QStringLiteral("/deep")));
    for (int i = 0; i < Links; ++i)
        QVERIFY(
            QFile::link(QStringLiteral("deep/x%1").arg(i), folder + QStringLiteral("/l%1").arg(i)));

    PathTree tree;
    const int root = tree.intern(folder);
    LinkResolver resolver(tree);
    const LinkResolver::Resolution resolved = resolver.resolve(tree.child(root, "deep"));
    QCOMPARE(tree.pathLength(resolved.node), tree.pathLength(root) + 2 * Levels);
    QCOMPARE(tree.kind(resolved.node), PathTree::Folder);
    for (int i = 0; i < Links; ++i) {
        const LinkResolver::Resolution below =
            resolver.resolve(tree.child(root, QStringLiteral("l%1").arg(i)));
        QCOMPARE(tree.parent(below.node), resolved.node);
        QCOMPARE(tree.kind(below.node), PathTree::Missing);
    }
    // Each folder once by its name, relative to its parent; by whole paths
    // every level would cost its depth, half a million bytes here.
    QVERIFY2(tree.pathBytesLookedUp() < 4 * Levels + 10 * Links + 4 * tree.pathLength(root),
             qPrintable(QString::number(tree.pathBytesLookedUp())));
}

// Many links reach a link that walks a hundred steps to its own folder
// through 39 links each: every link's target is read once.
void tst_ZipPathTree::chainsAreReadOnce()
{
    constexpr int Links = 300;
    const QString folder = freshFolder();
    const QString self = QStringLiteral("a-link-to-its-own-folder");
    QVERIFY(QDir(folder).mkpath(QStringLiteral("q")));
    QVERIFY(QFile::link(QStringLiteral("q/../").repeated(50), folder + u'/' + self));
    const QString hops = (self + u'/').repeated(38) + self;
    for (int i = 0; i < Links; ++i)
        QVERIFY(QFile::link(hops, folder + QStringLiteral("/m%1").arg(i)));
    QVERIFY(QFile::link(self + u'/' + hops, folder + QStringLiteral("/one-more")));

    PathTree tree;
    const int root = tree.intern(folder);
    LinkResolver resolver(tree);
    for (int i = 0; i < Links; ++i) {
        const LinkResolver::Resolution resolved =
            resolver.resolve(tree.child(root, QStringLiteral("m%1").arg(i)));
        QCOMPARE(resolved.node, root);
        QCOMPARE(resolved.hops, 40);
    }
    QCOMPARE(resolver.resolve(tree.child(root, QStringLiteral("one-more"))).failure,
             LinkResolver::TooManyLinks);
    // Reading each hop's target again costs Links * 39 times its name.
    QVERIFY2(tree.pathBytesLookedUp() < 10 * Links + 4 * tree.pathLength(root),
             qPrintable(QString::number(tree.pathBytesLookedUp())));
}

// With no descriptor left to open a folder by, what lies below it is not
// known to be missing: a link through a link already there is refused, not
// taken as it stands.
void tst_ZipPathTree::noLookIsNoFolder()
{
    const QString folder = freshFolder();
    QVERIFY(QDir(folder).mkpath(QStringLiteral("d")));
    QVERIFY(QFile::link(QStringLiteral("../.."), folder + QStringLiteral("/d/up")));
    QVERIFY(QFile::link(QStringLiteral("d/up/x"), folder + QStringLiteral("/l")));
    PathTree tree;
    const int root = tree.intern(folder);
    tree.setKind(root, PathTree::Folder);
    const int link = tree.child(root, QStringLiteral("l"));
    LinkResolver resolver(tree);
    QCOMPARE(tree.kind(link), PathTree::Link); // the folder holding it stays open

    // The lowest free descriptor becomes the limit: no further one can be opened.
    rlimit limit = {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const int lowestFree = ::dup(0);
    QVERIFY(lowestFree >= 0);
    ::close(lowestFree);
    const rlimit tight = {rlim_t(lowestFree), limit.rlim_max};
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto restore = qScopeGuard([&limit] { ::setrlimit(RLIMIT_NOFILE, &limit); });
    const LinkResolver::Resolution resolved = resolver.resolve(link);
    restore.dismiss();
    ::setrlimit(RLIMIT_NOFILE, &limit);

    QCOMPARE(resolved.failure, LinkResolver::Unreadable);
    const int d = tree.child(root, QStringLiteral("d"));
    QCOMPARE(tree.kind(d), PathTree::Folder);
    QCOMPARE(tree.kind(tree.child(d, QStringLiteral("up"))), PathTree::Unreadable);
}

// A disk that folds case (or normalises names) knows an entry made in a new
// folder by other names too: a link d/A -> .. is also d/a. So what lies in a
// folder the run made is asked like anywhere else, not taken for missing,
// or a link through d/a/.. would be let pass as leading to d. The name the
// run did not make stands here for the other spelling.
void tst_ZipPathTree::madeFoldersHoldWhatTheDiskSays()
{
    const QString folder = freshFolder();
    PathTree tree;
    const int root = tree.intern(folder);
    tree.setKind(root, PathTree::Folder);
    const int d = tree.child(root, QStringLiteral("d"));
    QVERIFY(tree.makeFolder(d));
    QVERIFY(QFile::link(QStringLiteral(".."), folder + QStringLiteral("/d/a")));
    QVERIFY(QFile::link(QStringLiteral("d/a/.."), folder + QStringLiteral("/l")));

    LinkResolver resolver(tree);
    const LinkResolver::Resolution resolved = resolver.resolve(tree.child(root, "l"));
    QCOMPARE(tree.kind(tree.child(d, QStringLiteral("a"))), PathTree::Link);
    QCOMPARE(tree.path(resolved.node), QDir::cleanPath(folder + QStringLiteral("/..")));
}

QTEST_GUILESS_MAIN(tst_ZipPathTree)

#include "tst_zippathtree.moc"
