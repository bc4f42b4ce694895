// The built-in station catalogue, entry by entry, and the plain-text reader behind it.
#include "stations/catalogue.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>
#include <QUrl>
#include <map>

using tavirel::stations::Catalogue;
using tavirel::stations::Entry;

namespace {

// The whole menu tree below the bar, in menu order: depth (0 = on the bar), caption,
// control name, group or station.
struct Expected
{
    // Depth as the walk in treeIsAsListed counts it: 0 for an entry on the bar, one more for each
    // group it sits inside, so a station in 广州 below 广东 below 国内电台 has depth 3.
    int depth;
    // Compared as UTF-8 against Entry::caption with nothing trimmed, so a trailing space or
    // full-width bracket in the catalogue must be written here too.
    const char* caption;
    // Compared as Latin-1 against Entry::name, and printed with the row index in every failure
    // message of treeIsAsListed.
    const char* name;
    // True for an entry that has children in the tree; compared with Entry::isGroup.
    bool group;
};

// The tree in pre-order: each group is followed by its whole subtree before its next sibling,
// which is the order treeIsAsListed produces. Adding or moving an entry means editing this list at
// the right depth and also the totals pinned by counts, countsByGroup, namesAndCaptions and
// addressFigures.
const Expected expectedTree[] = {
    {0, "国内电台", "gn", true},
    {1, "中央", "zy", true},
    {2, "中央人民广播电台中国之声", "cnrndtcnzs", false},
    {2, "CCTV新闻频道(音频)", "cctvxwpdyp", false},
    {2, "中国国际网络电台客家之声", "cngjwldtkjzs", false},
    {2, "国际电台HitFm887", "gjdthfm887", false},
    {2, "国际电台新闻频道", "gjdtxwpd0", false},
    {2, "国际在线", "gjzx4", false},
    {2, "国际电台EASY FM", "gjdteasyfm", false},
    {2, "中国国际电台网络", "cngjdtwl9", false},
    {2, "国际电台怀旧金曲", "gjdthjjq6", false},
    {2, "国际电台都市流行", "gjdtdslx2", false},
    {2, "国际电台乡村民谣", "gjdtxcmy1", false},
    {2, "国际电台Nairobi 91.9", "gjdtnb919", false},
    {2, "国际电台Vientiane 93.0", "gjdtvt930", false},
    {2, "国际电台Perth 104.9", "gjdtpt1049", false},
    {2, "国际电台Capital Service 1", "gycs12", false},
    {1, "北京", "bj", true},
    {2, "北京电台新闻广播", "bjdtxwgb", false},
    {2, "北京电台故事广播", "bjdtgsgb2", false},
    {2, "北京电台长书广播", "bjdtcsgb", false},
    {2, "北京电台城市管理", "bjdtcsgl8", false},
    {2, "北京电台外语广播", "bjdtwygbg6", false},
    {2, "北京电台戏曲曲艺", "bjdtxqqy", false},
    {2, "北京电台交通广播", "bjdtjtgb", false},
    {2, "北京电台欢乐时光", "bjdthlsg", false},
    {2, "北京电台文艺广播", "bjdtwygb", false},
    {2, "北京电台怀旧金曲", "bjdtjjq", false},
    {2, "北京电台体育广播", "bjdttygb", false},
    {2, "北京电台通俗音乐", "bjdttsyy", false},
    {2, "北京电台音乐台", "bjdtyyt", false},
    {2, "北京电台爱家广播", "bjdtijgb", false},
    {2, "北京电台古典音乐", "bjdtgdyy", false},
    {2, "北京电台教学广播", "bjdtjxgb", false},
    {2, "青檬音乐台", "qmyyt7", false},
    {1, "上海", "sh", true},
    {2, "上海电台新闻频率", "shdtxwpl", false},
    {2, "上海电台交通频率", "shdtjtpl", false},
    {2, "上海电台LoveRadio", "shdtlover", false},
    {2, "上海电台故事调频", "shdtgstb", false},
    {2, "上海电台海上戏剧", "shdthsxj", false},
    {2, "上海电台体育频率", "shdttypl", false},
    {1, "天津", "tddtbhzs0", true},
    {2, "天津电台小说电台", "tjdtxsdt", false},
    {2, "天津电台相声频道", "tjdtxspd", false},
    {2, "天津电台文艺频道", "tjdtwypd", false},
    {2, "天津电台音乐频道", "tjdtyypd", false},
    {2, "天津电台生活广播", "tjdtshgb", false},
    {2, "天津电台经济广播", "tjdtjjgb", false},
    {2, "天津电台交通广播", "yjdtjtgb", false},
    {2, "天津电台滨海广播", "tjdthbgb", false},
    {2, "天津电台新闻广播", "tjdtxwgb", false},
    {2, "塘沽电台滨海之声", "ygdtbhzs", false},
    {1, "重庆", "cq", true},
    {2, "重庆新闻广播", "cqxwgb2", false},
    {2, "重庆经济广播", "cqjjgbt", false},
    {2, "重庆交通广播", "cqjtgb2", false},
    {2, "重庆音乐广播", "cqyygb2", false},
    {2, "重庆都市广播", "cqdsgb", false},
    {2, "重庆故事广播", "cqgsgb", false},
    {1, "广东", "gd", true},
    {2, "广州", "gzt", true},
    {3, "广东电台音乐之声", "gddtyyzs", false},
    {3, "广东珠江经济台", "gdzjjjt", false},
    {3, "广东电台股市广播", "gddtgsgb", false},
    {3, "广东南方生活广播", "gdnfshgb", false},
    {3, "广东电台城市之声", "gddtcszs", false},
    {3, "广东电台卫星广播", "gddtwxgb", false},
    {3, "广东羊城交通台", "gdycjtt", false},
    {3, "广东南粤之声", "gdnyzs3", false},
    {3, "广东青少年网络电台", "gdqsnwldt", false},
    {3, "广州新闻电台", "gzxwdt7", false},
    {3, "广州汽车音乐电台", "gzqcyydt", false},
    {3, "广州交通电台", "gzjtdt8", false},
    {3, "广东电台文体广播", "gddtwtgb", false},
    {3, "广州青少年广播-飞扬88", "gzqsn88", false},
    {3, "花都广播电台", "gzhdgbdt", false},
    {2, "深圳", "sz", true},
    {3, "深圳新闻频率", "szxwpl1", false},
    {3, "深圳音乐频率", "szyypl2", false},
    {3, "深圳交通频率", "szjtpl3", false},
    {3, "深圳生活频率", "szshpl4", false},
    {3, "龙岗电台星光FM991", "lgdtxgfm991", false},
    {2, "佛山", "fs", true},
    {3, "佛山电台畅游883", "fsdtcy883", false},
    {3, "佛山电台飞跃924", "fsdtfy924", false},
    {3, "佛山电台千色985", "fsdtqs985", false},
    {3, "佛山电台顺德901", "fsdtsd901", false},
    {3, "佛山电台缤纷906", "fsdtbf906", false},
    {3, "佛山电台真爱946", "fsdtzi946", false},
    {2, "珠海电台新闻资讯", "zhdtxwzs", false},
    {2, "珠海电台交通文艺", "zhdtjtwy", false},
    {2, "东莞电台交通音乐", "dgdtjtyy", false},
    {2, "东莞电台新闻综合", "dgdtxwzh", false},
    {2, "中山电台FM967", "zsdtfm967", false},
    {2, "中山电台FM888", "zsdtfm888", false},
    {2, "FM916阳江新闻资讯台", "fm916yjxwzst", false},
    {2, "FM964阳江音乐台", "fm964yjyyt", false},
    {2, "汕头新闻资讯之声", "stxwzszs", false},
    {2, "汕头经济生活之声", "stjjshzs", false},
    {2, "潮州电台综合频道", "czdtzhpd", false},
    {2, "潮州电台戏曲之声", "czdtxjzs", false},
    {2, "台山广播电台", "tsgbdt3", false},
    {2, "吴川广播电台", "wcgbdt", false},
    {2, "清远电台FM88.7", "qydtfm887", false},
    {2, "遂溪广播电台", "sxgbdt1", false},
    {1, "广西", "gx", true},
    {2, "广西电台卫星广播", "gxdtwxgb", false},
    {2, "广西电台对外广播", "gxdwgbdt", false},
    {2, "广西电台交通台", "gxdtjtt", false},
    {2, "广西电台文艺广播", "gxdtwygb", false},
    {2, "广西电台经济广播", "gxdtjjgb", false},
    {2, "广西电台教育生活", "gxdtjysh", false},
    {2, "广西私家车930", "gxsjc930", false},
    {2, "广西女主播电台", "gxnzbdt1", false},
    {2, "桂林新闻综合广播(FM97.7)", "glxwzh977", false},
    {2, "桂林飞扬调频(FM88.3)", "gxglfy883", false},
    {2, "百色广播电台", "bsgbdt5", false},
    {2, "北部湾之声", "gxhbwzs", false},
    {2, "玉林电台新闻综合", "yldtxwzh", false},
    {2, "玉林电台交通音乐", "yldtjtyy", false},
    {2, "钦州电台新闻综合", "qzdtxwzh", false},
    {2, "钦州电台音乐广播", "qzdtyygb", false},
    {2, "贺州新闻综合FM88.2", "hzxwzh882", false},
    {2, "贺州音乐广播", "gxhzyygb2", false},
    {2, "来宾桂中之声 ", "lbgzzs", false},
    {1, "湖南", "hn", true},
    {2, "湖南电台交通频道", "hndtjypd", false},
    {2, "湖南电台经济频道", "hndtjjpd", false},
    {2, "湖南电台文艺频道", "hndtwypd", false},
    {2, "湖南电台新闻广播", "hndtxwgb", false},
    {2, "湖南电台乡村之声", "hndtxczs", false},
    {2, "湖南电台音乐之声", "hndtyyzs", false},
    {2, "长沙电台音乐频道", "csdtyypd", false},
    {2, "金鹰之声", "jyzs01", false},
    {2, "益阳电台交通音乐", "yydtjtyy", false},
    {2, "益阳电台新闻综合", "yydtxwzh", false},
    {1, "四川", "sc", true},
    {2, "四川新闻广播(FM106.1)", "scxwgb1061", false},
    {2, "四川经济广播FM89.4", "scjjgb894", false},
    {2, "岷江音乐电台", "mjyydt3", false},
    {2, "四川交通广播(FM101.7)", "scjygb1017", false},
    {2, "四川旅游广播(FM97.0)", "sclygb970", false},
    {2, "四川文艺广播(FM90.0)", "scwygb900", false},
    {2, "四川民族广播(AM95.4)", "scmzgb954", false},
    {2, "四川城市之音(FM102.6)", "sccszy1026", false},
    {2, "成都新闻广播(FM99.8)", "cdxwgb998", false},
    {2, "成都人民交通广播(FM91.4)", "cfrmjy914", false},
    {2, "成都经济广播(FM105.6)", "cfjjgb1056", false},
    {2, "成都文化休闲广播(FM94.6)", "cdwhxxgb946", false},
    {2, "成都飞跃调频网络广播", "cdfytpwl", false},
    {2, "攀枝花音乐生活广播", "bzhyyshgb", false},
    {2, "攀枝花新闻综合广播", "bzhxwzhgb", false},
    {2, "巴中交通音乐广播", "bzjyyygb", false},
    {2, "巴中电台时政资讯频率", "bzrmdtzs", false},
    {2, "雅安人民广播电台(FM87.9)", "yarmfm879", false},
    {2, "乐山电台新闻频道", "lsdtxwpd", false},
    {1, "浙江", "zj", true},
    {2, "浙江电台交通之声", "zjdtjtzs6", false},
    {2, "杭州新闻谈话台(AM954)", "hzxwtht954", false},
    {2, "杭州交通经济广播", "hzjtjjgb7", false},
    {2, "淳安千岛湖之声(FM101)", "haqdhzs101", false},
    {2, "余杭电台有线广播", "yhdtyxgb5", false},
    {2, "温州广播电台音乐之声", "wzgbdtyyzs2", false},
    {2, "温州经济生活广播", "wzjjshgb2", false},
    {2, "温州电台新闻综合广播", "wzdtxwzhgb2", false},
    {2, "温州电台交通广播", "wzdtjygb", false},
    {2, "宁波音乐之声(FM98.6)", "nbyyzs986", false},
    {2, "宁波交通广播(FM93.9)", "nbjtgb939", false},
    {2, "宁波经济广播(FM102.9)", "nbjjgb1029", false},
    {2, "宁波老少广播(FM90.4)", "nblsgb904", false},
    {2, "宁波新闻广播(FM92.0)", "nbxwgb920", false},
    {2, "北仑电台(FM100.8)", "bldt1008", false},
    {2, "嘉兴新闻广播", "jxxwgb1", false},
    {2, "湖州", "zjhz", true},
    {3, "湖州交通经济广播", "hzjtjjgb2", false},
    {3, "湖州都市文艺广播", "hzdswygb2", false},
    {3, "湖州新闻综合广播", "hzxwzhgb2", false},
    {3, "长兴电台太湖之声", "cxdtthzs2", false},
    {2, "瑞安电台910", "yadt910", false},
    {2, "台州", "zjtz", true},
    {3, "台州电台音乐广播", "tzdtyygb6", false},
    {3, "台州电台新闻综合", "tzdtxwzh6", false},
    {3, "台州电台交通广播", "tzdtjygb6", false},
    {2, "金华新闻综合广播", "jhxwzhgb5", false},
    {2, "武义广播电台(FM87.8)", "wygbdt878", false},
    {2, "丽水交通音乐广播(FM106.0)", "lsjyyygb1060", false},
    {2, "丽水新闻综合广播(FM94.0)", "lsxwzh11940", false},
    {2, "普陀人民广播电台", "btrmgbdt", false},
    {2, "舟山文艺教育广播", "dswyjygb2", false},
    {2, "舟山新闻综合广播", "dsxwzhgb3", false},
    {2, "衢州新闻综合广播", "hhhrrr", false},
    {2, "玉环广播电台(FM91.3)", "yhgbdt913", false},
    {2, "兰溪电台(FM948)", "lxdt948", false},
    {2, "诸暨电台（FM98.2）", "zydt982", false},
    {2, "象山人民广播电台", "xsrmgbdt1", false},
    {2, "青田人民广播电台(FM107.4)", "qtgbdt1074", false},
    {2, "萧山广播电台(FM107.9)", "xsgbdt1079", false},
    {2, "萧山电台有线广播", "xsdtyxgb3", false},
    {2, "绍兴县电台", "sxxdt3", false},
    {1, "安徽", "ah", true},
    {2, "安徽网络", "ahwl", true},
    {3, "安徽网络旅游频道", "ahwllypd", false},
    {3, "安徽网络综艺频道", "ahwlzypd", false},
    {3, "安徽网络音乐频道", "ahwlyypd", false},
    {3, "安徽网络新闻频道", "ahwlxwpd", false},
    {2, "合肥故事广播", "hfgsgb3", false},
    {2, "合肥交通广播", "hfjtgb3", false},
    {2, "合肥文艺广播", "hfwygb3", false},
    {2, "合肥新闻综合广播", "hfxwzhgb", false},
    {2, "淮北经济生活广播", "hbjjshgb", false},
    {2, "淮北交通广播", "hbjtgb3", false},
    {2, "淮北新闻广播", "hbxwgb3", false},
    {2, "池州人民广播电台", "czgbdt2", false},
    {2, "蚌埠交通文艺广播", "fxjtwygb1", false},
    {2, "阜阳交通广播", "xyjygb1", false},
    {2, "阜阳经济广播", "xyjjgb1", false},
    {2, "阜阳新闻广播", "xyxwgb1", false},
    {2, "芜湖交通经济广播", "whjtjjgb", false},
    {2, "舒城人民广播电台", "scrmgbdt", false},
    {2, "安庆交通音乐广播", "aqjtyygb", false},
    {2, "安庆新闻综合广播", "aqxwzhgb", false},
    {2, "马鞍山生活故事广播", "masshgsgb", false},
    {2, "马鞍山交通音乐广播", "masjtyygb", false},
    {2, "马鞍山新闻综合广播", "masxwzhgb", false},
    {0, "港澳台电台", "gat", true},
    {1, "香港电台第一台", "hkdtd1t", false},
    {1, "香港电台第二台", "hkdtd2t", false},
    {1, "香港电台第三台", "hkdtd3t", false},
    {1, "香港电台第四台", "hkdtd4t", false},
    {1, "香港电台第五台", "hkdtd5t", false},
    {1, "香港普通话台", "hkbtht1", false},
    {1, "台北流行音乐电台", "twtblxyydt", false},
    {1, "淡江之声", "twdjzs21", false},
    {1, "兰屿广播电台", "twlzgbdt", false},
    {1, "新竹劳工之声", "twxzlgzs1", false},
    {1, "古典音乐台977", "twgdyyc977", false},
    {1, "省都电台937", "sddt937", false},
    {1, "教育广播台东台", "twjygbtdt", false},
    {1, "教育电台彰化台", "twjydtzht", false},
    {1, "教育电台台北FM", "twjydttbfm", false},
    {1, "教育电台台北AM", "twjydttbam", false},
    {1, "教育电台花莲台", "twjythlt", false},
    {0, "国外电台", "gwdt", true},
    {1, "韩国阿里郎电台", "hgalldt", false},
    {1, "韩国KBS电台(CH1)", "hgkbsdtch1", false},
    {1, "韩国KBS电台(CH2)", "hgkbsch2", false},
    {1, "韩国KBS音乐频道", "hgkbsyypd", false},
};

// An address split the way the player receives it, without any normalising: query and
// fragment are null when the address has no "?" or "#".
struct Parts
{
    // Everything before the first "://"; stays null when the address has none, and then every
    // other field keeps its default.
    QString scheme;
    // The authority up to its last colon, or all of it when it has no colon.
    QString host;
    // -1 when the authority has no colon; -2 when the text after the colon is empty or not a
    // number, so such an address fails a comparison against -1 or a real port.
    int port = -1;
    // Starts at the first "/" after the scheme and includes it; null when there is no "/", so "/"
    // alone and no path are told apart.
    QString path;
    // Null without "?", but empty and not null for a bare "?", which tellingAddresses and
    // addressFigures tell apart with isNull.
    QString query;
    QString fragment;
};

Parts split(const QString& address)
{
    Parts p;
    const qsizetype schemeEnd = address.indexOf(QLatin1String("://"));
    if (schemeEnd < 0)
        return p;
    p.scheme = address.left(schemeEnd);
    QString rest = address.mid(schemeEnd + 3);
    // The fragment is cut first, so a "?" after the "#" stays in the fragment: "p?a=1#x?y" gives
    // query "a=1" and fragment "x?y".
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        p.fragment = rest.mid(hash + 1);
        rest.truncate(hash);
    }
    // The query is cut before the path is looked for, so a "/" inside the query is never taken as
    // the start of the path.
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        p.query = rest.mid(question + 1);
        rest.truncate(question);
    }
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    // The authority ends at the first "/", so a colon later in the path or query never reaches the
    // port parsing below.
    const QString authority = slash >= 0 ? rest.left(slash) : rest;
    p.path = slash >= 0 ? rest.mid(slash) : QString();
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        bool ok = false;
        // toInt accepts a leading zero, so ":081" yields 81; tellingAddresses rebuilds the address
        // with ":81" and fails on such a spelling.
        p.port = authority.mid(colon + 1).toInt(&ok);
        // Marks the port as unreadable, distinct from -1 which means no colon at all.
        if (!ok)
            p.port = -2;
        p.host = authority.left(colon);
    } else {
        p.host = authority;
    }
    return p;
}

// The 77 addresses that differ from the plain form: scheme, port (-1: the scheme's
// default), path, and the query either exactly or, where only its form is fixed, as a
// pattern; null: none.
struct Telling
{
    // Station control name: the lookup key in Catalogue::find and the data tag of its
    // tellingAddresses row.
    const char* name;
    // Expected text before "://"; any scheme not mms must have a row here, since plainAddresses
    // requires mms.
    const char* scheme;
    // -1 expects no colon in the authority; any other value must match the digits written after
    // the colon.
    int port;
    // An empty string expects nothing after the authority, while "/" expects a bare slash;
    // addressFigures counts these two cases separately.
    const char* path;
    // Exact expected query; null when there is none or when only its form is fixed by queryForm.
    const char* query;
    // A regular expression the whole query must match, used where the exact query text is not
    // pinned.
    const char* queryForm;
    // Expected text after "#"; null when the address has no "#".
    const char* fragment;
};

// Six "&"-separated pairs with an empty one in the third place from "&&"; c has 20 characters from
// hex digits and "$"; s may hold anything but "&" and ".". hhhrrrQuery checks these parts more
// closely.
constexpr const char* hhhrrrQueryForm = "unicode=0&playindex=0&&auto=1&c=[0-9A-Fa-f$]{20}&s=[^&.]+";

// One row per station whose address is not of the plain form; plainAddresses requires exactly 77
// distinct names here and checks every other station against that plain form. A row for a name the
// catalogue lacks fails in tellingAddresses at find.
const Telling tellingTable[] = {
    {"cnrndtcnzs", "http", -1, "/bfq2010/yyzs.html", nullptr, nullptr, "1"},
    {"czdtzhpd", "http", -1, "/czdt939", nullptr, nullptr, nullptr},
    {"czdtxjzs", "http", -1, "/czdt1031", nullptr, nullptr, nullptr},
    {"zjdtjtzs6", "http", -1, "/asxnew/guangbo_zj_11.asx", nullptr, nullptr, nullptr},
    {"hzjtjjgb7", "http", -1, "/asxnew/hzdt2.php", nullptr, nullptr, nullptr},
    {"lxdt948", "http", 556, "/ljzssp", nullptr, nullptr, nullptr},
    {"hkdtd1t", "http", -1, "/radio/new/live1.asx", nullptr, nullptr, nullptr},
    {"hkdtd2t", "http", -1, "/radio/new/live2.asx", nullptr, nullptr, nullptr},
    {"hkdtd3t", "http", -1, "/radio/new/live3.asx", nullptr, nullptr, nullptr},
    {"hkdtd4t", "http", -1, "/radio/new/live4.asx", nullptr, nullptr, nullptr},
    {"hkdtd5t", "http", -1, "/radio/new/live5.asx", nullptr, nullptr, nullptr},
    {"hgkbsdtch1", "http", -1, "/src/asx/L_RKI.asx", nullptr, nullptr, nullptr},
    {"hgkbsch2", "http", -1, "/src/asx/L_RKI2.asx", nullptr, nullptr, nullptr},
    {"hhhrrr", "http", -1, "/FLVPlayerMain.swf", nullptr, hhhrrrQueryForm, nullptr},
    {"fm916yjxwzst", "mms", 82, "/live3", nullptr, nullptr, nullptr},
    {"fm964yjyyt", "mms", 82, "/live4", nullptr, nullptr, nullptr},
    {"tsgbdt3", "mms", 8080, "", nullptr, nullptr, nullptr},
    {"wcgbdt", "mms", 9000, "", nullptr, nullptr, nullptr},
    {"qydtfm887", "mms", 8081, "", nullptr, nullptr, nullptr},
    {"sxgbdt1", "mms", 8080, "/", nullptr, nullptr, nullptr},
    {"gxdtwxgb", "mms", 6060, "/audio4", nullptr, nullptr, nullptr},
    {"gxdwgbdt", "mms", 6060, "/audio6", nullptr, nullptr, nullptr},
    {"gxdtjtt", "mms", 6060, "/audio5", nullptr, nullptr, nullptr},
    {"gxdtwygb", "mms", 6060, "/audio2", nullptr, nullptr, nullptr},
    {"gxdtjjgb", "mms", 6060, "/audio3", nullptr, nullptr, nullptr},
    {"gxdtjysh", "mms", 6060, "/audio1", nullptr, nullptr, nullptr},
    {"bsgbdt5", "mms", 1059, "", nullptr, nullptr, nullptr},
    {"gxhbwzs", "mms", 6060, "/audio6", nullptr, nullptr, nullptr},
    {"qzdtxwzh", "mms", 1106, "/", nullptr, nullptr, nullptr},
    {"qzdtyygb", "mms", 1056, "/", nullptr, nullptr, nullptr},
    {"lbgzzs", "mms", 8080, "", nullptr, nullptr, nullptr},
    {"cdxwgb998", "mms", 9001, "/998", nullptr, nullptr, nullptr},
    {"cfrmjy914", "mms", 9001, "/914", nullptr, nullptr, nullptr},
    {"cfjjgb1056", "mms", 9001, "/1056", nullptr, nullptr, nullptr},
    {"cdwhxxgb946", "mms", 9001, "/946", nullptr, nullptr, nullptr},
    {"cdfytpwl", "mms", 9001, "/djok", nullptr, nullptr, nullptr},
    {"bzhyyshgb", "mms", 2009, "/2", nullptr, nullptr, nullptr},
    {"bzhxwzhgb", "mms", 2009, "/1", nullptr, nullptr, nullptr},
    {"bzjyyygb", "mms", 81, "", nullptr, nullptr, nullptr},
    {"bzrmdtzs", "mms", 9016, "", nullptr, nullptr, nullptr},
    {"yarmfm879", "mms", 800, "/fm879", nullptr, nullptr, nullptr},
    {"yhdtyxgb5", "mms", 9000, "/", nullptr, nullptr, nullptr},
    {"bldt1008", "mms", 1755, "", nullptr, nullptr, nullptr},
    {"yhgbdt913", "mms", 8080, "/", nullptr, nullptr, nullptr},
    {"xyjygb1", "mms", 10034, "", nullptr, nullptr, nullptr},
    {"xyjjgb1", "mms", 10056, "", nullptr, nullptr, nullptr},
    {"xyxwgb1", "mms", 10078, "", nullptr, nullptr, nullptr},
    {"twlzgbdt", "mms", 8080, "/", nullptr, nullptr, nullptr},
    {"twxzlgzs1", "mms", 8080, "/", nullptr, nullptr, nullptr},
    {"sddt937", "mms", 8080, "/", nullptr, nullptr, nullptr},
    {"twjygbtdt", "mms", 8080, "/", nullptr, nullptr, nullptr},
    {"twjythlt", "mms", 1234, "/", nullptr, nullptr, nullptr},
    {"cctvxwpdyp", "mms", -1, "/cctv_live_cctvnews", "WMContentBitrate=28800", nullptr, nullptr},
    {"qmyyt7", "mms", -1, "/911pop", nullptr, "cccode=[a-z]{2}[0-9]{4}", nullptr},
    {"cxdtthzs2", "mms", -1, "/cxzb", "WMContentBitrate=28800", nullptr, nullptr},
    {"qtgbdt1074", "mms", -1, "/audiolive", nullptr, "[A-Za-z0-9+/]{8}", nullptr},
    {"masshgsgb", "mms", -1, "/shgsgb", nullptr, "[A-Za-z0-9+/]{7}=", nullptr},
    {"masjtyygb", "mms", -1, "/jtyygb", nullptr, "[A-Za-z0-9+/]{7}=", nullptr},
    {"masxwzhgb", "mms", -1, "/xwzhgb", nullptr, "[A-Za-z0-9+/]{7}=", nullptr},
    {"hgkbsyypd", "mms", -1, "/L_RKI3", "free_rki", nullptr, nullptr},
    {"gjdtxwpd0", "mms", -1, "/crinewsradio", nullptr, nullptr, nullptr},
    {"cngjdtwl9", "mms", -1, "/crinewsradio", nullptr, nullptr, nullptr},
    {"zsdtfm967", "mms", -1, "/zsradio1.wmv", nullptr, nullptr, nullptr},
    {"zsdtfm888", "mms", -1, "/zsradio2.wmv", nullptr, nullptr, nullptr},
    {"hndtjypd", "mms", -1, "/交通", nullptr, nullptr, nullptr},
    {"hndtjjpd", "mms", -1, "/经济", nullptr, nullptr, nullptr},
    {"hndtwypd", "mms", -1, "/文艺", nullptr, nullptr, nullptr},
    {"hndtxwgb", "mms", -1, "/新闻", nullptr, nullptr, nullptr},
    {"hndtxczs", "mms", -1, "/乡村", nullptr, nullptr, nullptr},
    {"hndtyyzs", "mms", -1, "/音乐", nullptr, nullptr, nullptr},
    {"jxxwgb1", "mms", -1, "/xwzhpl/", nullptr, nullptr, nullptr},
    {"hzjtjjgb2", "mms", -1, "/jtjj_ra.wmv", nullptr, nullptr, nullptr},
    {"hzdswygb2", "mms", -1, "/dswy_ra.wmv", nullptr, nullptr, nullptr},
    {"hzxwzhgb2", "mms", -1, "/xwzh_ra.wmv", nullptr, nullptr, nullptr},
    {"yadt910", "mms", -1, "/fm910/", nullptr, nullptr, nullptr},
    {"czgbdt2", "mms", -1, "/fmlive977/", nullptr, nullptr, nullptr},
    {"whjtjjgb", "mms", -1, "/traf/&h=65&w=336", nullptr, nullptr, nullptr},
};

// Returns the control name of the bar menu that holds the station, searching each top-level
// entry's subtree depth-first with an explicit stack. Matching is by pointer, so the entry must
// come from the same catalogue, as stations() yields. Returns a null string when nothing matches,
// which includes an entry on the bar itself, since only children are compared. Each call walks up
// to the whole tree.
QString groupOf(const Catalogue& cat, const Entry* station)
{
    for (const Entry& top : cat.topLevel()) {
        std::vector<const Entry*> todo{&top};
        while (!todo.empty()) {
            const Entry* e = todo.back();
            todo.pop_back();
            // Only children are compared, so the top-level entry itself never matches.
            for (const Entry& c : e->children) {
                if (&c == station)
                    return top.name;
                // Only groups are pushed, since a station has no children to search.
                if (c.isGroup)
                    todo.push_back(&c);
            }
        }
    }
    return {};
}

// Counts stations per depth, where depth is that of the entries passed in, so counts() passes 0
// for the top level and a station in a bar menu lands at 1. Groups are not counted, and an empty
// group adds nothing.
void collectDepths(const std::vector<Entry>& entries, int depth, std::map<int, int>& out)
{
    for (const Entry& e : entries) {
        if (e.isGroup)
            collectDepths(e.children, depth + 1, out);
        else
            ++out[depth];
    }
}

} // namespace

// The reader is tested on short inline texts; the built-in catalogue is then checked entry by
// entry and against fixed totals, so any change to the catalogue text must also update the figures
// pinned here.
class TestCatalogue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // ---- the reader ----

    void parse_data()
    {
        // The text to parse, in the format shown by the rows: two spaces of indent per level,
        // tab-separated caption, name and, for a station, address.
        QTest::addColumn<QString>("text");
        // Whether parse must return a catalogue.
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error"); // the start of the message, "line N: ..."
        const QString g = QStringLiteral("G\tg\n");
        QTest::newRow("group and station") << g + "  S\ts\tmms://h.example/a\n" << true << "";
        // "-" in the address field gives a station without an address, and is accepted.
        QTest::newRow("no address") << g + "  S\ts\t-\n" << true << "";
        // Lines starting with "#" and blank lines are skipped, and CRLF endings are accepted.
        QTest::newRow("comments, blank lines, CRLF")
            << "# c\r\n\r\nG\tg\r\n  S\ts\tmms://h.example/a\r\n"
            << true << "";
        // A space at the end of a caption is accepted and kept, as
        // parseKeepsCaptionsAndAddressesAsWritten shows.
        QTest::newRow("trailing space before the tab") << g + "  S \ts\tmms://h.example/a\n"
                                                       << true << "";
        // Three spaces are not a whole number of two-space levels, so the line is rejected.
        QTest::newRow("odd indentation") << g + "   S\ts\t-\n" << false << "line 2:";
        QTest::newRow("indented below a station") << g + "  S\ts\t-\n    T\tt\t-\n"
                                                  << false << "line 3:";
        // A name without a caption field is rejected.
        QTest::newRow("name only") << g + "  S\n" << false << "line 2:";
        // Four tab-separated fields are one too many and are rejected.
        QTest::newRow("four fields") << g + "  S\ts\tmms://h.example/a\tx\n" << false << "line 2:";
        // An empty caption is rejected.
        QTest::newRow("empty caption") << g + "  \ts\t-\n" << false << "line 2:";
        // A caption starting with U+3000 is rejected, though a trailing ASCII space is allowed.
        QTest::newRow("caption starting with an ideographic space")
            << g + QStringLiteral("  \u3000S\ts\t-\n") << false << "line 2:";
        // An upper-case letter in a control name is rejected.
        QTest::newRow("capital in the name") << g + "  S\tS1\t-\n" << false << "line 2:";
        QTest::newRow("name used twice") << g + "  S\ts\t-\n  T\ts\t-\n" << false << "line 3:";
        // Groups and stations share one set of names.
        QTest::newRow("group and station share a name") << g + "  S\tg\t-\n" << false << "line 2:";
        // Whitespace is rejected inside an address.
        QTest::newRow("space inside an address") << g + "  S\ts\tmms://h.example/a b\n"
                                                 << false << "line 2:";
        // Whitespace is rejected after an address too, unlike after a caption.
        QTest::newRow("space after an address") << g + "  S\ts\tmms://h.example/a \n"
                                                << false << "line 2:";
        // An empty address field is rejected; a station without an address must write "-".
        QTest::newRow("empty address") << g + "  S\ts\t\n" << false << "line 2:";
        // A group with no children is rejected; only the prefix "line" is required, so which line
        // is reported is left open.
        QTest::newRow("empty group") << g + "  S\ts\t-\nH\th\n" << false << "line";
    }

    // On success the message must stay empty; on failure parse returns no value and the message
    // must start with the expected "line N:". For rows that parse, the prefix is empty and is not
    // checked.
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QString message;
        const auto cat = Catalogue::parse(text, &message);
        QCOMPARE(cat.has_value(), ok);
        if (ok)
            QVERIFY2(message.isEmpty(), qPrintable(message));
        else
            QVERIFY2(message.startsWith(error), qPrintable(message));
    }

    // Traces one text: "S " keeps its space, the non-ASCII path and "%2E" stay unencoded, and
    // "（A&B）" keeps its full-width brackets. stations() is 3 (S, （A&B） and N), flattened across
    // depths; groups() is 2 (g and sub), since stations() and groups() both include nested
    // entries.
    void parseKeepsCaptionsAndAddressesAsWritten()
    {
        const QString text = QStringLiteral("G\tg\n"
                                            "  S \ts\tmms://h.example/交通\n"
                                            "  （A&B）\tt\thttp://h.example:81/p?a=1&&b=%2E#1\n"
                                            "  Sub\tsub\n"
                                            "    N\tn\t-\n");
        const auto cat = Catalogue::parse(text);
        QVERIFY(cat);
        QCOMPARE(cat->topLevel().size(), 1u);
        const Entry& g = cat->topLevel().front();
        QVERIFY(g.isGroup);
        QCOMPARE(g.children.size(), 3u);
        QCOMPARE(g.children[0].caption, QStringLiteral("S "));
        QCOMPARE(*g.children[0].address, QStringLiteral("mms://h.example/交通"));
        QCOMPARE(g.children[1].caption, QStringLiteral("（A&B）"));
        QCOMPARE(*g.children[1].address, QStringLiteral("http://h.example:81/p?a=1&&b=%2E#1"));
        QVERIFY(g.children[2].isGroup);
        QCOMPARE(g.children[2].children.size(), 1u);
        QVERIFY(!g.children[2].children[0].address.has_value());
        QCOMPARE(cat->stations().size(), 3u);
        QCOMPARE(cat->groups().size(), 2u);
        // find returns a pointer into the tree itself, compared by address, and null for an
        // unknown name.
        QCOMPARE(cat->find(QStringLiteral("n")), &g.children[2].children[0]);
        QVERIFY(!cat->find(QStringLiteral("zz")));
    }

    void byteOrderMarkIsNoCaption()
    {
        // A leading U+FEFF is dropped before parsing, so the first caption is "G" and not U+FEFF
        // followed by "G".
        const auto cat = Catalogue::parse(QChar(0xFEFF) + QStringLiteral("G\tg\n  S\ts\t-\n"));
        QVERIFY(cat);
        QCOMPARE(cat->topLevel().front().caption, QStringLiteral("G"));
    }

    // ---- the built-in catalogue ----

    void treeIsAsListed()
    {
        // Walks the built-in tree depth-first and compares it with the list above: every
        // entry's depth, caption, control name and kind, in menu order.
        std::vector<std::pair<int, const Entry*>> walked;
        // Explicit stack; siblings are pushed in reverse so the first one pops first, which gives
        // the pre-order that expectedTree lists.
        std::vector<std::pair<int, const Entry*>> todo;
        const auto& top = Catalogue::builtIn().topLevel();
        for (auto it = top.rbegin(); it != top.rend(); ++it)
            todo.emplace_back(0, &*it);
        while (!todo.empty()) {
            auto [depth, e] = todo.back();
            todo.pop_back();
            walked.emplace_back(depth, e);
            for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
                todo.emplace_back(depth + 1, &*it);
        }
        // Checked first so that a missing or extra entry fails here instead of the loop reading
        // expectedTree past its end.
        QCOMPARE(walked.size(), std::size(expectedTree));
        for (size_t i = 0; i < walked.size(); ++i) {
            const Expected& x = expectedTree[i];
            const Entry* e = walked[i].second;
            // Failure context, e.g. "3 cctvxwpdyp" for the fourth entry.
            const QByteArray where = QByteArray::number(qulonglong(i)) + " " + x.name;
            QVERIFY2(walked[i].first == x.depth, where.constData());
            QVERIFY2(e->caption == QString::fromUtf8(x.caption), where.constData());
            QVERIFY2(e->name == QLatin1String(x.name), where.constData());
            QVERIFY2(e->isGroup == x.group, where.constData());
        }
    }

    void counts()
    {
        const Catalogue& cat = Catalogue::builtIn();
        // 228 stations and 20 groups, nested ones included.
        QCOMPARE(cat.stations().size(), 228u);
        QCOMPARE(cat.groups().size(), 20u);
        std::map<int, int> depths;
        collectDepths(cat.topLevel(), 0, depths); // a station directly in a bar menu: 1
        // 21 stations directly in a bar menu (17 + 4 in the two non-domestic menus), 170 one level
        // down, 37 two levels down; 21 + 170 + 37 = 228.
        QCOMPARE(depths, (std::map<int, int>{{1, 21}, {2, 170}, {3, 37}}));
    }

    void countsByGroup_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("stations");
        QTest::addColumn<int>("mms");
        QTest::addColumn<int>("http");
        QTest::addColumn<int>("none");
        // The row tag is the caption and the data is the top-level control name; 207 = 200 + 7 +
        // 0, 17 = 11 + 5 + 1, 4 = 2 + 2, totalling 228.
        QTest::newRow("国内电台") << "gn" << 207 << 200 << 7 << 0;
        QTest::newRow("港澳台电台") << "gat" << 17 << 11 << 5 << 1;
        QTest::newRow("国外电台") << "gwdt" << 4 << 2 << 2 << 0;
    }

    void countsByGroup()
    {
        QFETCH(QString, group);
        QFETCH(int, stations);
        QFETCH(int, mms);
        QFETCH(int, http);
        QFETCH(int, none);
        const Catalogue& cat = Catalogue::builtIn();
        int n = 0, m = 0, h = 0, z = 0;
        // Stations outside this bar menu are skipped; a scheme other than mms or http adds to no
        // column, so the mms or http figure comes up short and fails.
        for (const Entry* e : cat.stations()) {
            if (groupOf(cat, e) != group)
                continue;
            ++n;
            if (!e->address)
                ++z;
            else if (e->address->startsWith(QLatin1String("mms://")))
                ++m;
            else if (e->address->startsWith(QLatin1String("http://")))
                ++h;
        }
        QCOMPARE(n, stations);
        QCOMPARE(m, mms);
        QCOMPARE(h, http);
        QCOMPARE(z, none);
    }

    void namesAndCaptions()
    {
        const Catalogue& cat = Catalogue::builtIn();
        // Control names are unique among all entries of the window, the help menu's and
        // "最小化" included.
        QSet<QString> names{QStringLiteral("bz"), QStringLiteral("gywn"),
                            QStringLiteral("tavirelchat"), QStringLiteral("zxh")};
        QSet<QString> captions;
        // 2 to 12 lower-case ASCII letters or digits; "lsjyyygb1060" uses all 12.
        static const QRegularExpression nameForm(QStringLiteral("^[a-z0-9]{2,12}$"));
        for (const Entry* e : cat.groups()) {
            QVERIFY2(nameForm.match(e->name).hasMatch(), qPrintable(e->name));
            QVERIFY2(!names.contains(e->name), qPrintable(e->name));
            names.insert(e->name);
        }
        for (const Entry* e : cat.stations()) {
            QVERIFY2(nameForm.match(e->name).hasMatch(), qPrintable(e->name));
            QVERIFY2(!names.contains(e->name), qPrintable(e->name));
            names.insert(e->name);
            QVERIFY2(!captions.contains(e->caption), qPrintable(e->caption));
            captions.insert(e->caption);
            // Length in UTF-16 units, 4 to 21 inclusive.
            QVERIFY2(e->caption.size() >= 4 && e->caption.size() <= 21, qPrintable(e->caption));
        }
        // 228 stations plus 20 groups plus the 4 seeded names, with no name seen twice.
        QCOMPARE(names.size(), 248 + 4);
        // Station captions are unique among stations; group captions are not checked against them.
        QCOMPARE(captions.size(), 228);
    }

    void captionCharacters()
    {
        int fullWidth = 0;
        int padded = 0;
        for (const Entry* e : Catalogue::builtIn().stations()) {
            const QString& c = e->caption;
            // "&" and tab are both ruled out of station captions; the tab also separates the
            // fields of the text format.
            QVERIFY2(!c.contains(QLatin1Char('&')), qPrintable(c));
            QVERIFY2(!c.contains(QLatin1Char('\t')), qPrintable(c));
            // Only ASCII characters are limited, to letters, digits, space, ".", "-", "(" and ")";
            // other characters are left to captionsFitGbk.
            for (QChar ch : c) {
                // Chinese characters or the ASCII listed; nothing else sneaks in.
                const bool ascii = ch.unicode() < 0x80;
                if (ascii) {
                    QVERIFY2(ch.isLetterOrNumber() || QStringLiteral(" .-()").contains(ch),
                             qPrintable(c));
                }
            }
            // U+FF08 and U+FF09 are full-width brackets; exactly one caption may use them.
            if (c.contains(QChar(0xFF08)) || c.contains(QChar(0xFF09))) {
                ++fullWidth;
                QCOMPARE(c, QStringLiteral("诸暨电台（FM98.2）"));
            }
            // trimmed() differs only when there is whitespace at either end; exactly one caption
            // has it, and it must be a single plain space at the end.
            if (c != c.trimmed()) {
                ++padded;
                QCOMPARE(c, QStringLiteral("来宾桂中之声 "));
                QCOMPARE(c.back(), QChar(0x20));
            }
        }
        QCOMPARE(fullWidth, 1);
        QCOMPARE(padded, 1);
        // find returns the same entry, so the trailing space survives lookup by name.
        QCOMPARE(Catalogue::builtIn().find(QStringLiteral("lbgzzs"))->caption,
                 QStringLiteral("来宾桂中之声 "));
    }

    // Each row names an encoding; every group and station caption must pass through it unchanged.
    void captionsFitGbk_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::newRow("GBK") << "GBK";
        QTest::newRow("GB18030") << "GB18030";
    }

    void captionsFitGbk()
    {
        QFETCH(QString, encoding);
        QStringEncoder probe(encoding.toLatin1().constData());
        // Fails rather than skips when this Qt build cannot supply the encoding.
        QVERIFY2(probe.isValid(), "this Qt has no such encoding");
        // A Korean syllable is not in GBK: proves the check below can fail.
        if (encoding == QLatin1String("GBK"))
            QVERIFY(!roundTrips(encoding, QStringLiteral("한")));
        const Catalogue& cat = Catalogue::builtIn();
        for (const Entry* e : cat.groups())
            QVERIFY2(roundTrips(encoding, e->caption), qPrintable(e->caption));
        for (const Entry* e : cat.stations())
            QVERIFY2(roundTrips(encoding, e->caption), qPrintable(e->caption));
    }

    // One row per tellingTable entry, tagged by its control name; null pointers become null
    // strings so "none" and "empty" stay distinct after the fetch.
    void tellingAddresses_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("port"); // -1: the scheme's default
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");     // exact; null: no query or given by form
        QTest::addColumn<QString>("queryForm"); // the query's form, when only that is fixed
        QTest::addColumn<QString>("fragment");  // null: none
        for (const Telling& t : tellingTable) {
            auto text = [](const char* v) { return v ? QString::fromUtf8(v) : QString(); };
            QTest::newRow(t.name) << QString::fromLatin1(t.scheme) << t.port << text(t.path)
                                  << text(t.query) << text(t.queryForm) << text(t.fragment);
        }
    }

    // Splits the station's address with split and compares each part with its row, then rebuilds
    // the address from the expected parts, then checks QUrl reads the same scheme, host and port.
    void tellingAddresses()
    {
        QFETCH(QString, scheme);
        QFETCH(int, port);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QString, queryForm);
        QFETCH(QString, fragment);
        // The data tag is the control name, as tellingAddresses_data sets it.
        const Entry* e = Catalogue::builtIn().find(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(e);
        QVERIFY(e->address);
        const QString& a = *e->address;
        const Parts p = split(a);
        QCOMPARE(p.scheme, scheme);
        QCOMPARE(p.port, port);
        QCOMPARE(p.path, path);
        QCOMPARE(p.path.isEmpty(), path.isEmpty());
        // Null-ness is checked on its own because QString comparison treats null and empty as
        // equal; an address ending in a bare "#" fails here when the row expects no fragment.
        QCOMPARE(p.fragment.isNull(), fragment.isNull());
        QCOMPARE(p.fragment, fragment);
        // The address must have a "?" exactly when the row gives either an exact query or a form.
        QCOMPARE(p.query.isNull(), query.isNull() && queryForm.isNull());
        if (!queryForm.isNull()) {
            // anchoredPattern makes the form cover the whole query, so "[A-Za-z0-9+/]{7}=" accepts
            // eight characters ending in "=" and nothing longer.
            const QRegularExpression form(QRegularExpression::anchoredPattern(queryForm));
            QVERIFY2(form.match(p.query).hasMatch(), qPrintable(p.query));
        } else {
            QCOMPARE(p.query, query);
        }
        // Put back together from its parts, the address is the same text: nothing more.
        QString rebuilt = scheme + QLatin1String("://") + p.host;
        if (port >= 0)
            rebuilt += QLatin1Char(':') + QString::number(port);
        rebuilt += path;
        if (!p.query.isNull())
            rebuilt += QLatin1Char('?') + p.query;
        if (!fragment.isNull())
            rebuilt += QLatin1Char('#') + fragment;
        QCOMPARE(a, rebuilt);
        // And a URL parser reads the same scheme, host and port.
        const QUrl url(a);
        QVERIFY2(url.isValid(), qPrintable(url.errorString()));
        QCOMPARE(url.scheme(), scheme);
        QCOMPARE(url.host(), p.host);
        QCOMPARE(url.port(), port);
    }

    void plainAddresses()
    {
        // Every address the table above does not name: mms, default port, one segment of
        // ASCII letters, digits, underscores and full stops, no query, no fragment.
        QSet<QString> tellingNames;
        for (const Telling& t : tellingTable)
            tellingNames.insert(QLatin1String(t.name));
        // A set, so a name listed twice in the table brings the count below 77.
        QCOMPARE(tellingNames.size(), 77);
        // A single path segment of ASCII letters, digits, "_" and ".", with no trailing "/".
        static const QRegularExpression pathForm(QStringLiteral("^/[A-Za-z0-9_.]+$"));
        int plain = 0;
        for (const Entry* e : Catalogue::builtIn().stations()) {
            // The one station without an address and every station in tellingTable are left out.
            if (!e->address || tellingNames.contains(e->name))
                continue;
            ++plain;
            const Parts p = split(*e->address);
            QVERIFY2(p.scheme == QLatin1String("mms"), qPrintable(e->name));
            QVERIFY2(p.port == -1, qPrintable(e->name));
            QVERIFY2(pathForm.match(p.path).hasMatch(), qPrintable(e->name));
            QVERIFY2(p.query.isNull() && p.fragment.isNull(), qPrintable(e->name));
        }
        // 227 addresses minus the 77 in tellingTable.
        QCOMPARE(plain, 150);
    }

    void addressFigures()
    {
        // Across all 227 addresses: 39 with a port, 11 with no path, 10 with the bare "/",
        // 9 with a query, 1 with a fragment; nothing percent-encoded outside hhhrrr's query.
        int ports = 0, noPath = 0, slash = 0, queries = 0, fragments = 0, addresses = 0;
        for (const Entry* e : Catalogue::builtIn().stations()) {
            if (!e->address) {
                // The only station without an address, as noAddressStation also checks.
                QCOMPARE(e->name, QStringLiteral("twtblxyydt"));
                continue;
            }
            ++addresses;
            const Parts p = split(*e->address);
            // Each comparison adds 0 or 1; a port of -2 from an unreadable authority is not
            // counted.
            ports += p.port >= 0;
            // Counts addresses with nothing after the authority, which split leaves as a null
            // path.
            noPath += p.path.isEmpty();
            slash += p.path == QLatin1String("/");
            queries += !p.query.isNull();
            fragments += !p.fragment.isNull();
            // Only the path is checked for "%", so hhhrrr's percent-encoded query is allowed.
            QVERIFY2(!p.path.contains(QLatin1Char('%')), qPrintable(e->name));
        }
        QCOMPARE(addresses, 227);
        // These figures match tellingTable: 39 rows with a port, 11 with an empty path, 10 with
        // "/", 9 with a query or query form, 1 with a fragment.
        QCOMPARE(ports, 39);
        QCOMPARE(noPath, 11);
        QCOMPARE(slash, 10);
        QCOMPARE(queries, 9);
        QCOMPARE(fragments, 1);
    }

    void hhhrrrQuery()
    {
        const Entry* e = Catalogue::builtIn().find(QStringLiteral("hhhrrr"));
        QVERIFY(e && e->address);
        const Parts p = split(*e->address);
        // The "&&" yields an empty third pair, so there are six and not five.
        const QStringList pairs = p.query.split(QLatin1Char('&'));
        QCOMPARE(pairs.size(), 6);
        QCOMPARE(pairs[0], QStringLiteral("unicode=0"));
        QCOMPARE(pairs[1], QStringLiteral("playindex=0"));
        QCOMPARE(pairs[2], QString());
        QCOMPARE(pairs[3], QStringLiteral("auto=1"));
        QVERIFY(pairs[4].startsWith(QLatin1String("c=")));
        QVERIFY(pairs[5].startsWith(QLatin1String("s=")));
        const QString c = pairs[4].mid(2);
        QCOMPARE(c.size(), 20);
        // Of c's 20 characters, 3 are "$" and the remaining 17 must be hex digits, the first a
        // decimal digit.
        QCOMPARE(c.count(QLatin1Char('$')), 3);
        QString hex = c;
        hex.remove(QLatin1Char('$'));
        QCOMPARE(hex.size(), 17);
        static const QRegularExpression hexForm(QStringLiteral("^[0-9][0-9A-Fa-f]{16}$"));
        QVERIFY2(hexForm.match(hex).hasMatch(), qPrintable(c));
        // The site's own root address, percent-encoded, its full stops written %2E.
        const QString s = pairs[5].mid(2);
        QVERIFY(!s.contains(QLatin1Char('.')));
        QVERIFY(!s.contains(QLatin1Char(':')));
        QVERIFY(!s.contains(QLatin1Char('/')));
        QVERIFY(s.contains(QLatin1String("%2E")));
        QCOMPARE(QUrl::fromPercentEncoding(s.toLatin1()),
                 QLatin1String("http://") + p.host + QLatin1Char('/'));
    }

    // The four form-only queries must each be eight characters, decode as base64 with decoding
    // errors treated as failure, and differ from one another.
    void base64Queries()
    {
        const Catalogue& cat = Catalogue::builtIn();
        QSet<QString> seen;
        for (const char* name : {"masshgsgb", "masjtyygb", "masxwzhgb", "qtgbdt1074"}) {
            const QString q = split(*cat.find(QLatin1String(name))->address).query;
            QCOMPARE(q.size(), 8);
            const auto decoded = QByteArray::fromBase64Encoding(
                q.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            QVERIFY2(decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok, name);
            QVERIFY2(!seen.contains(q), name);
            seen.insert(q);
        }
    }

    void identicalAddresses()
    {
        // Exactly two pairs share an address; every other address is unique.
        std::map<QString, QStringList> byAddress;
        // stations() order decides the order of names in each list.
        for (const Entry* e : Catalogue::builtIn().stations())
            if (e->address)
                byAddress[*e->address] << e->name;
        QList<QStringList> shared;
        for (auto& [address, names] : byAddress)
            if (names.size() > 1)
                shared << names;
        QCOMPARE(shared.size(), 2);
        // QList::contains compares lists in order, so each pair must appear in this order in
        // stations().
        QVERIFY(shared.contains(QStringList{"gjdtxwpd0", "cngjdtwl9"}));
        QVERIFY(shared.contains(QStringList{"gxdwgbdt", "gxhbwzs"}));
        // 227 addresses with two shared, leaving 225 distinct keys.
        QCOMPARE(byAddress.size(), size_t(227 - 2));
    }

    void hosts()
    {
        // One or more dot-ended labels of lower-case letters, digits and inner hyphens, then
        // "example"; the port was already cut off by split.
        static const QRegularExpression hostForm(
            QStringLiteral("^([a-z0-9]([a-z0-9-]*[a-z0-9])?\\.)+example$"));
        for (const Entry* e : Catalogue::builtIn().stations()) {
            if (!e->address)
                continue;
            const QString host = split(*e->address).host;
            QVERIFY2(hostForm.match(host).hasMatch(), qPrintable(*e->address));
        }
    }

    // Each row lists control names whose addresses must all have the same host; the row tag only
    // describes the group.
    void sharedServers_data()
    {
        // Stations that one server serves share its host name.
        QTest::addColumn<QStringList>("names");
        QTest::newRow("Guangxi, port 6060") << QStringList{
            "gxdtwxgb", "gxdwgbdt", "gxdtjtt", "gxdtwygb", "gxdtjjgb", "gxdtjysh", "gxhbwzs"};
        QTest::newRow("Chengdu, port 9001")
            << QStringList{"cdxwgb998", "cfrmjy914", "cfjjgb1056", "cdwhxxgb946", "cdfytpwl"};
        QTest::newRow("Panzhihua, port 2009") << QStringList{"bzhyyshgb", "bzhxwzhgb"};
        QTest::newRow("Fuyang ports") << QStringList{"xyjygb1", "xyjjgb1", "xyxwgb1"};
        QTest::newRow("Ma'anshan") << QStringList{"masshgsgb", "masjtyygb", "masxwzhgb"};
        QTest::newRow("Hunan") << QStringList{"hndtjypd", "hndtjjpd", "hndtwypd",
                                              "hndtxwgb", "hndtxczs", "hndtyyzs"};
        QTest::newRow("Hong Kong playlists")
            << QStringList{"hkdtd1t", "hkdtd2t", "hkdtd3t", "hkdtd4t", "hkdtd5t"};
        QTest::newRow("Zhejiang web server") << QStringList{"zjdtjtzs6", "hzjtjjgb7"};
        QTest::newRow("Korean playlists") << QStringList{"hgkbsdtch1", "hgkbsch2"};
    }

    void sharedServers()
    {
        QFETCH(QStringList, names);
        QSet<QString> hostSet;
        for (const QString& n : names)
            hostSet.insert(split(*Catalogue::builtIn().find(n)->address).host);
        // A set of size 1 means every address in the row named the same host.
        QCOMPARE(hostSet.size(), 1);
    }

    void noAddressStation()
    {
        const Catalogue& cat = Catalogue::builtIn();
        const Entry* e = cat.find(QStringLiteral("twtblxyydt"));
        QVERIFY(e);
        QVERIFY(!e->isGroup);
        QVERIFY(!e->address.has_value());
        QCOMPARE(e->caption, QStringLiteral("台北流行音乐电台"));
        // Counts every station without an address, so a second one fails even if this entry is
        // correct.
        int without = 0;
        for (const Entry* s : cat.stations())
            without += !s->address.has_value();
        QCOMPARE(without, 1);
    }

private:
    // Encodes with a fresh encoder and decodes with a fresh decoder of the named encoding; true
    // only if neither reports an error and the text comes back unchanged. A character the encoding
    // lacks sets the encoder's error state.
    static bool roundTrips(const QString& encoding, const QString& text)
    {
        QStringEncoder enc(encoding.toLatin1().constData());
        const QByteArray bytes = enc.encode(text);
        if (enc.hasError())
            return false;
        QStringDecoder dec(encoding.toLatin1().constData());
        const QString back = dec.decode(bytes);
        return !dec.hasError() && back == text;
    }
};

// A QCoreApplication only, so these tests need no display; the moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
