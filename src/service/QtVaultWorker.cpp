/*
 * Runs vault work on its own QThread by posting lambdas to onThread_, which lives there. Each
 * completion is posted back to this object's thread, and open_ creates the Vault in write mode on
 * first use.
 */
#include "service/QtVaultWorker.h"

namespace zorva {

QtVaultWorker::QtVaultWorker(std::filesystem::path dir)
    : dir_(std::move(dir)), onThread_(new QObject) {
    onThread_->moveToThread(&thread_);
    // onThread_ lives on thread_, so it is deleted through the thread's finished signal.
    connect(&thread_, &QThread::finished, onThread_, &QObject::deleteLater);
    open_ = [this]() -> vault::Vault& {
        if (!vault_) vault_ = std::make_unique<vault::Vault>(dir_, vault::Vault::Mode::Write);
        return *vault_;
    };
    thread_.setObjectName("vault");
    thread_.start();
}

QtVaultWorker::~QtVaultWorker() {
    // Behind everything already posted: the thread ends once that is done.
    QMetaObject::invokeMethod(
        onThread_,
        [this] {
            vault_.reset();
            thread_.quit();
        },
        Qt::QueuedConnection);
    // Blocks until the queued quit has run after all earlier work.
    thread_.wait();
}

void QtVaultWorker::run(std::function<void(const Open&)> work, std::function<void()> done) {
    QMetaObject::invokeMethod(
        onThread_,
        [this, work = std::move(work), done = std::move(done)]() mutable {
            work(open_);
            QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace zorva
