/*
 * Builds CanMessage values: the default constructor gives the error message, and the other copies
 * masked, clipped caller data.
 */
#include "canmessage.h"

#include <cstring>

CanMessage::CanMessage()
    : m_errorFrame(true), m_remote(false), m_id(ErrorMessageId), m_length(0), m_data{}
{
}

CanMessage::CanMessage(int identifier, int remoteFlag, int length, const unsigned char *bytes,
                       std::uint32_t)
    : m_errorFrame(false), m_remote(remoteFlag != 0), m_id(identifier & IdMask),
      m_length(length < 0 ? 0 : (length > MaxLength ? MaxLength : length)), m_data{}
{
    // A null bytes pointer leaves all data zero; length 12 copies only 8 bytes.
    if (m_length > 0 && bytes)
        std::memcpy(m_data, bytes, static_cast<std::size_t>(m_length));
}
