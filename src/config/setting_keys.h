// The names of the registered keys, spelled as they are written in
// settings.ini (look-ups ignore case, so this spelling is for people).
// Code names a key through these constants rather than a literal of its
// own, so a misspelt key fails to compile instead of reading a default. The
// key table in settings.cc keeps its literals (the settings reference in
// docs/ is checked against them); a test checks that every constant here
// names a registered key.
//
// Thread contract: constants only; any thread.
#pragma once

namespace tarvo::setting_key {

inline constexpr const char* kCommunicationType = "CommunicationType";
inline constexpr const char* kSerialComPort = "SerialComPort";
inline constexpr const char* kSerialComSpeed = "SerialComSpeed";
inline constexpr const char* kScanFolder = "ScanFolder";
inline constexpr const char* kTCPComIP = "TCPComIP";
inline constexpr const char* kScanStarted = "ScanStarted";
inline constexpr const char* kExtensiiBon = "ExtensiiBon";
inline constexpr const char* kPermiteCifManual = "PermiteCifManual";
inline constexpr const char* kLastSerialNumberRead = "LastSerialNumberRead";
inline constexpr const char* kDivideValuesBy100 = "DivideValuesBy100";
inline constexpr const char* kNrOfEmailAddresses = "NrOfEmailAddresses";
inline constexpr const char* kEMailSubject = "EMailSubject";
inline constexpr const char* kDefaultUnit = "DefaultUnit";
inline constexpr const char* kAutomaticOldCUIWithInvoice = "AutomaticOldCUIWithInvoice";
inline constexpr const char* kAutomaticOldCUITextToFind = "AutomaticOldCUITextToFind";
inline constexpr const char* kAutoCorrectTotal = "AutoCorrectTotal";
inline constexpr const char* kOldAnswerFile = "OldAnswerFile";
inline constexpr const char* kDateLastAutoXML = "DateLastAutoXML";
inline constexpr const char* kZOperationsMinutesDelay = "ZOperationsMinutesDelay";
inline constexpr const char* kDrawerType = "DrawerType";
inline constexpr const char* kDrawerPort = "DrawerPort";
inline constexpr const char* kDukConfigVersion = "DUK_config_version";
inline constexpr const char* kDukJreVersion = "DUK_jre_version";
inline constexpr const char* kDukLibVersion = "DUK_lib_version";
inline constexpr const char* kDukOutsideVersion = "DUK_outside_version";
inline constexpr const char* kSmtpUseOwnServer = "SMTP_USE_OWN_SERVER";
inline constexpr const char* kSmtpServer = "SMTP_SERVER";
inline constexpr const char* kSmtpPort = "SMTP_PORT";
inline constexpr const char* kSmtpUserName = "SMTP_USER_NAME";
inline constexpr const char* kSmtpPassword = "SMTP_PASSWORD";
inline constexpr const char* kSmtpBuiltinServer = "SMTP_BUILTIN_SERVER";
inline constexpr const char* kSmtpBuiltinSender = "SMTP_BUILTIN_SENDER";
inline constexpr const char* kSmtpBuiltinPassword = "SMTP_BUILTIN_PASSWORD";
inline constexpr const char* kSmtpCaFile = "SMTP_CA_FILE";
inline constexpr const char* kPrintQr = "PrintQr";
inline constexpr const char* kQrCount = "QrCount";
inline constexpr const char* kReceiptPassword = "ReceiptPassword";
inline constexpr const char* kOperatorResetPassword = "OperatorResetPassword";
inline constexpr const char* kPrintOrigins = "PrintOrigins";
inline constexpr const char* kExportLibrary = "ExportLibrary";
inline constexpr const char* kUpdateServiceUrl = "UpdateServiceUrl";
inline constexpr const char* kUpdatePublicKey = "UpdatePublicKey";

}  // namespace tarvo::setting_key
