/*
 * Turns a Fault, or a whole Status, into the one line the listener reads; statusText uses
 * failureText for the Failed state.
 */
#include "player/status.h"

namespace tavirel::player {

QString failureText(const Fault& fault)
{
    // The detail is shown as a number only for HttpStatus, TooManyRedirects, PlaylistTooDeep and
    // PlaylistTooLarge (in KiB). An HttpStatus fault with detail 404 shows 404 after its text.
    switch (fault.kind) {
    case Failure::None:
        return {};
    case Failure::EmptyAddress:
        return QStringLiteral("地址为空");
    case Failure::HostNotFound:
        return QStringLiteral("找不到服务器");
    case Failure::ConnectionRefused:
        return QStringLiteral("服务器拒绝连接");
    case Failure::ConnectTimeout:
        return QStringLiteral("连接超时，服务器没有响应");
    case Failure::NetworkDown:
        return QStringLiteral("网络不可用");
    case Failure::ConnectionClosed:
        return QStringLiteral("服务器断开了连接");
    case Failure::TlsFailed:
        return QStringLiteral("安全连接失败");
    case Failure::TlsUnsupported:
        return QStringLiteral("不支持安全连接");
    case Failure::CannotConnect:
        return QStringLiteral("无法连接服务器");
    case Failure::BadResponse:
        return QStringLiteral("服务器答复无效");
    case Failure::HttpStatus:
        return QStringLiteral("服务器答复错误 %1").arg(fault.detail);
    case Failure::BadRedirect:
        return QStringLiteral("服务器的重定向无效");
    case Failure::TooManyRedirects:
        return QStringLiteral("重定向次数过多（超过 %1 次）").arg(fault.detail);
    case Failure::RedirectLoop:
        return QStringLiteral("重定向形成循环");
    case Failure::WebPage:
        return QStringLiteral("地址打开的是网页，不是音频流");
    case Failure::PlaylistTooDeep:
        return QStringLiteral("播放列表嵌套过深（超过 %1 层）").arg(fault.detail);
    case Failure::EmptyPlaylist:
        return QStringLiteral("播放列表里没有可播放的地址");
    case Failure::PlaylistTooLarge:
        return QStringLiteral("播放列表过大（超过 %1 KiB）").arg(fault.detail);
    case Failure::PlaylistLoop:
        return QStringLiteral("播放列表引用了自身（循环）");
    case Failure::NothingPlayable:
        return QStringLiteral("没有可播放的地址");
    case Failure::NotAudio:
        return QStringLiteral("不是音频流");
    case Failure::CannotOpen:
        return QStringLiteral("无法打开音频流");
    case Failure::NoSound:
        return QStringLiteral("缓冲超时，没有声音");
    case Failure::EndedWithoutSound:
        return QStringLiteral("音频流没有声音就结束了");
    case Failure::StreamStalled:
        return QStringLiteral("音频流停顿");
    case Failure::StreamLost:
        return QStringLiteral("音频流中断");
    }
    // Reached only for a kind that no case names.
    return {};
}

QString statusText(const Status& s)
{
    switch (s.state) {
    case State::Idle:
        return {};
    case State::Connecting:
        // Fallback shows the candidate number, 2 for the playlist's second address.
        switch (s.step) {
        case Step::First:
            return QStringLiteral("正在连接…");
        case Step::NextAddress:
            return QStringLiteral("正在尝试下一个地址…");
        case Step::Fallback:
            return QStringLiteral("正在尝试备用地址（第 %1 个）…").arg(s.candidate);
        case Step::Reconnect:
            return QStringLiteral("正在重新连接…");
        }
        return {};
    case State::Buffering:
        // A percent is shown only for 0..99; -1 (not known) or 100 gives the text without a
        // number.
        if (s.bufferPercent >= 0 && s.bufferPercent < 100)
            return QStringLiteral("正在缓冲 %1%").arg(s.bufferPercent);
        return QStringLiteral("正在缓冲…");
    case State::Playing:
        // What plays: the stream's own title, else the one its playlist gives it, else the
        // station's name, else just that it does.
        if (!s.title.isEmpty())
            return QStringLiteral("正在播放：") + s.title;
        // The playlist title and the caption are trimmed before the test, so white space alone
        // falls through to the next choice; the stream's own title is used as it stands.
        if (!s.entryTitle.trimmed().isEmpty())
            return QStringLiteral("正在播放：") + s.entryTitle.trimmed();
        if (!s.station.trimmed().isEmpty())
            return QStringLiteral("正在播放：") + s.station.trimmed();
        return QStringLiteral("正在播放");
    case State::Paused:
        return QStringLiteral("已暂停");
    case State::Reconnecting:
        // At least 1 is shown, so 0 seconds left still reads as 1.
        return QStringLiteral("正在重新连接（%1 秒后）…").arg(std::max(1, s.secondsLeft));
    case State::Stopped:
        return QStringLiteral("已停止");
    case State::Failed:
        // A Failed status whose kind is None shows only the prefix.
        return QStringLiteral("无法播放：") + failureText(s.fault);
    }
    return {};
}

} // namespace tavirel::player
