/*
 * Keeps one process-wide opener in a function-local static, made at first use. Replacing it can
 * destroy the old one, so take the reference from documentOpener() anew for each use instead of
 * storing it.
 */
#include "widgets/document_opener.h"

#include <QDesktopServices>
#include <QUrl>

namespace dorlemix {

namespace {

class SystemOpener final : public DocumentOpener {
public:
    bool open(const QString &filePath) override { return QDesktopServices::openUrl(QUrl::fromLocalFile(filePath)); }
};

std::shared_ptr<DocumentOpener> &installed()
{
    static std::shared_ptr<DocumentOpener> opener = std::make_shared<SystemOpener>();
    return opener;
}

} // namespace

DocumentOpener &documentOpener()
{
    return *installed();
}

void setDocumentOpener(std::shared_ptr<DocumentOpener> opener)
{
    installed() = opener ? std::move(opener) : std::make_shared<SystemOpener>();
}

} // namespace dorlemix
