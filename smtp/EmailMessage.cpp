#include "smtp/EmailMessage.h"

void EmailHeaders::AppendHeader(const QString& name, const QString& value) { items_.append({name, value}); }

namespace {
// One call names one address: a comma would split it into two at the
// envelope stage, so it is dropped here rather than there.
QString withoutCommas(const QString& address) { return QString(address).remove(QLatin1Char(',')); }
} // namespace

void EmailMessage::AddRecipient(const QString& address) { to_.append(withoutCommas(address)); }

void EmailMessage::AddCCRecipient(const QString& address) { cc_.append(withoutCommas(address)); }

void EmailMessage::AddBCCRecipient(const QString& address) { bcc_.append(withoutCommas(address)); }
