#include "folderfont.h"

#include <QFontDatabase>
#include <QString>

void ensureFolderFont()
{
    const QString family = QStringLiteral("Wingdings");
    // A font of the system's own under that name is used as it is.
    if (QFontDatabase().hasFamily(family))
        return;

    // The font lives in a static library, whose resources are not registered
    // by themselves.
    Q_INIT_RESOURCE(resources);
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/folderfont.ttf"));
}
