/*
 * Records a client's signals in arrival order, one text entry each, set up once in the
 * constructor; error signals also put their numeric code into errorCodes.
 */
#include "clientsignallog.h"

using VXQtLibCore::ComClient;
using VXQtLibCore::ComError;

ClientSignalLog::ClientSignalLog(ComClient *client)
{
    connect(client, &ComClient::error, this, [this](ComError::Errors code, const QString &text) {
        entries << QStringLiteral("error %1 %2").arg(int(code)).arg(text);
        errorCodes << int(code);
    });
    // Signals that carry a client pointer get " from another" appended when it is not the client
    // given to the constructor.
    const auto named = [this, client](const char *name, ComClient *sender) {
        entries << QLatin1String(name)
                        + (sender == client ? QString() : QStringLiteral(" from another"));
    };
    connect(client, &ComClient::writeError, this,
            [named](ComClient *sender) { named("writeError", sender); });
    connect(client, &ComClient::readError, this,
            [named](ComClient *sender) { named("readError", sender); });
    connect(client, &ComClient::clientDisconnected, this,
            [named](ComClient *sender) { named("clientDisconnected", sender); });
}
