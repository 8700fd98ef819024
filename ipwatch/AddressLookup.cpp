#include "ipwatch/AddressLookup.h"

#include "ipwatch/IPLookup.h"
#include "platform/Shell.h"

AddressLookup::AddressLookup(QObject* parent)
    : QObject(parent)
    , shell_(new Shell(this))
{
    shell_->Mode = 1;
    connect(shell_, &Shell::Completed, this, [this] { emit finished(shell_->Result); });
}

AddressLookup::~AddressLookup() = default;

bool AddressLookup::start()
{
    if (shell_->IsRunning())
        return false;
    shell_->Execute(IPLookup::commandLine());
    emit started();
    return true;
}

bool AddressLookup::running() const { return shell_->IsRunning(); }
