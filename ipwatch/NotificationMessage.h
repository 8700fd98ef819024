#pragma once

#include "ipwatch/MailSettings.h"
#include "smtp/EmailMessage.h"

// The e-mail that tells the user the machine's address is now `address`:
// the subject and sender as typed, the recipients trimmed, the address as
// the whole body.
EmailMessagePtr notificationMessage(const QString& address, const MailSettings& settings);
