#pragma once
// Developer commands show the log's lines on standard error as well.
namespace vexa {

void echoLogToStandardError(bool on);

}  // namespace vexa
