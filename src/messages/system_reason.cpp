/*
 * Turns a failure code into a short Portuguese phrase through two lookup switches, one for errno
 * values and one for Windows error numbers. The error_code overload picks between them by the
 * code's category, as the same number means different things in each. The phrases start in lower
 * case and carry no full stop, so they fit inside a longer sentence.
 */
#include "messages/system_reason.h"

#include <cerrno>

namespace messages {

std::string PortugueseReason(int errnoValue) {
  switch (errnoValue) {
    case ENOENT:
      // A \x escape takes in every hex digit after it, so a letter from a to f right behind one
      // needs the literal split.
      return "o arquivo ou a pasta n\xE3o existe";
    case ENOTDIR:
      return "uma parte do caminho n\xE3o \xE9 uma pasta";
    case EISDIR:
      return "\xE9 uma pasta, n\xE3o um arquivo";
    case EACCES:
    case EPERM:
      return "sem permiss\xE3o de acesso";
    case EROFS:
      return "o disco s\xF3 permite leitura";
    case ENOSPC:
      return "o disco est\xE1 cheio";
#ifdef EDQUOT
    case EDQUOT:
      return "a cota de disco do usu\xE1rio acabou";
#endif
    case EIO:
      return "erro de leitura ou grava\xE7\xE3o no disco";
    case EBUSY:
    // EWOULDBLOCK gets its own label only where its value differs from EAGAIN's, as a switch
    // cannot hold two equal labels.
    case EAGAIN:
#if defined(EWOULDBLOCK) && EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ETXTBSY:
      return "o arquivo est\xE1 em uso por outro programa";
    case EEXIST:
      return "o arquivo j\xE1 existe";
    case EMFILE:
    case ENFILE:
      return "arquivos abertos demais";
    case ENAMETOOLONG:
      return "o nome \xE9 longo demais";
    case ENOMEM:
      return "mem\xF3ria insuficiente";
    case EFBIG:
      return "o arquivo ficaria grande demais";
    case EINVAL:
      return "opera\xE7\xE3o inv\xE1lida para este arquivo";
    case ELOOP:
      return "atalhos (links) demais no caminho";
    case ENOLCK:
      return "o sistema n\xE3o tem bloqueios livres";
    default:
      return "erro do sistema n\xFAmero " + std::to_string(errnoValue);
  }
}

std::string PortugueseWindowsReason(unsigned long windowsError) {
  switch (windowsError) {
    case 2:
      return "o arquivo n\xE3o existe";
    case 3:
      return "a pasta n\xE3o existe";
    case 5:
      return "acesso negado";
    case 19:
      return "o disco est\xE1 protegido contra grava\xE7\xE3o";
    case 21:
      return "o disco n\xE3o est\xE1 pronto";
    case 32:
      return "o arquivo est\xE1 em uso por outro programa";
    case 33:
      return "uma parte do arquivo est\xE1 bloqueada por outro programa";
    case 39:
    case 112:
      return "o disco est\xE1 cheio";
    case 53:
    case 64:
    case 67:
      return "o caminho de rede n\xE3o foi encontrado";
    case 80:
    case 183:
      return "o arquivo j\xE1 existe";
    case 206:
      return "o nome \xE9 longo demais";
    default:
      // An unlisted number still reaches the operator: 1234 gives "erro do Windows número 1234".
      return "erro do Windows n\xFAmero " + std::to_string(windowsError);
  }
}

std::string PortugueseReason(const std::error_code& code) {
#ifdef _WIN32
  // On Windows the system category holds Windows error numbers: 5 there is "acesso negado", while
  // errno 5 is EIO, a read or write error.
  if (code.category() == std::system_category())
    return PortugueseWindowsReason(static_cast<unsigned long>(code.value()));
#endif
  return PortugueseReason(code.value());
}

}  // namespace messages
