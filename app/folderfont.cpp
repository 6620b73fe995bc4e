#include "folderfont.h"

#include <QFontDatabase>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace {

// Whether a font of that family is installed. hasFamily() is no answer: it
// follows the system's substitution rules, so a rule that merely maps the name
// to another family makes it true. families() lists only the fonts that are
// there, a family offered by several foundries as "family [foundry]".
bool isInstalledFamily(const QString &family)
{
    const QStringList installed = QFontDatabase().families();
    return std::any_of(installed.cbegin(), installed.cend(), [&family](const QString &entry) {
        // Font family names match without regard to case.
        return entry.leftRef(entry.indexOf(QLatin1String(" [")))
                       .compare(family, Qt::CaseInsensitive)
                == 0;
    });
}

} // namespace

void ensureFolderFont()
{
    const QString family = QStringLiteral("Wingdings");
    // A font of the system's own under that name is used as it is.
    if (isInstalledFamily(family))
        return;

    // The font lives in a static library, whose resources are not registered
    // by themselves.
    Q_INIT_RESOURCE(resources);
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/folderfont.ttf"));
}
