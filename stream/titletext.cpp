#include "stream/titletext.h"

#include <QChar>
#include <QList>
#include <QStringDecoder>
#include <array>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace tavirel {

namespace {

// Ideographs that are frequent in Chinese writing, simplified and traditional: the 1000
// most frequent characters by the kHanyuPinlu counts of the Unicode Han Database (Unihan
// 15.0), their kTraditionalVariant forms, and the characters with kFrequency 1-2 or
// kGradeLevel 1-3 (Hong Kong primary school). Sorted by code point.
constexpr std::u16string_view kFrequentHan =
    u"一丁七万丈三上下不与丐专且世丙业东丟两严並个中串为主举久么义之乎乏乐乒乓乖乘乙九"
    u"乞也习乡书买乱乾亂了争事二于互五井些亞亡交产享亭亮亲人什仅今仍从仔他仙代令以们件"
    u"价任份仿伏休众伙会伟传伤伯伴伸伺似但佈位低住体何作你佣佩佰併使侄來例供依便係保信"
    u"修個倍們倒候借倡倣倦值假偉做停健側偶偷傅傍傘備傢催傲傳傷僅像價儘儲儿元兄充兇先光"
    u"克免兒兔党兜兢入內全兩八公六共关兴兵其具养内冊再写军农冠冥冬冰冲决况冶冷准几凤凰"
    u"凳出击刀分切划列则刚创初別刨利别刮到制刷刺刻則前剛剩剪副割創剿劃劈劍力办功加务动"
    u"助努劳势勇動務勝勞勢勤勸包化北匠匹区医區十千升午半华单卖南卡印危即却卷卻厂历压厚"
    u"原厭厲去县参參又及友双反发叔取受变叙口古句另只叫可台史右号司吃各吆合同名后吐向吗"
    u"吞吠否吧听吮吱吵吶吸吹呀告呐员呢周味呵呼命咊和咬咱咳品哇哈响員哥哪哭唱啄商啊問啞"
    u"啦啼喉喊喔喚喜喝喬單嗅嗎嗽嘈嘔嘴嘿器噴噹嚇嚨嚴四回因团困围固国图國圍園圓圖團土在"
    u"地场圾坏坐块坚垃型埋城埰培基堂堅堆堰報場塊塔塗塘塢填塵境增墨壁壓壞士壯声处备复夏"
    u"外多夜够夠夢夥大天太夫央失头奇套奪女奶她好如妈妙妳妹妻姊始姐姑姓委姪威娃娘婆媽子"
    u"孔字存孝季学孩孫學它安完宗官定实客宣室害家容寄密富寗察實寫寬寶寸对导封射将將專尊"
    u"尋對導小少尖就尺尽尾局层居屋屑展属層屬山岁島巡巢工左巧巨差己已巴巾巿市布帆师希帕"
    u"帝带師席帮帶常帽幅幕幫干平年并幸幹幺幼幾广床序应底店府度座庭康廁廈廚廠廢廣廳建开"
    u"弃式引弟张弱張強弹强彈彎当形彩影往待很律後徑得從復微心必忍志忘忙忠快念忽态怎怒怕"
    u"思急性怪总恆恐息恰悔您悲悶情惊惜惡惰想愁愈愉意愚愛感愧愿慈態慌慕慘慚慢慣慰慶憂憐"
    u"憤懂應懶懷成我或战戚戠戰戴户房所扇手才打扣扮扶批找技抄把抓投抖抗折护报抬抱抵抹担"
    u"拉拋拍拔招拜拾拿持指按挥振挺捉捏捐捕换捧据捲掃掉掌排掘掛採探接推掩提插換握揮損搖"
    u"搜搞搬搶摇摘摩撞播撲擊操擔據擦支收改攻放政故效敌敍救敗教敢散敬数敲整敵數文斗料斟"
    u"斤斬断新斷方於旁旅族旗无日旧早时明昏易星春昨是显時晚晨普景晴智暑暖暗暢暫曆曏曙曝"
    u"曬曲更書曾替最會月有朋服朗望期木未本朮术朵机杂权李材村条来杯東松板极林果枝枪枯枱"
    u"架染柔查柳柴标树校样根格栽桃案桌档桥桶條梦梨梯梳棉棋棍棒棚森棵椅植楊楚業極榮槍樂"
    u"樓標模樣樹橋橘橙機檔檢檯櫃權次欢欣欺歉歌歎歡止正此步歲歷死段殺殼毀母每毒比毛民气"
    u"氣水永汁求汗池汪決汽沈沉沒沖沙没河油治沿況泄法泡波泥注泳洋洗洞洩活派流济浞浪浮海"
    u"浸消涼淋淚淡淨深混淺添清渐減渡温測港渴游湖湯湾溉源準溫溼滅滋满滴滾滿漁漂演漱漲漸"
    u"潑潔澆澡激濘濟灌灒灘灣火灯灰災炒点為烈烏烟烧热無然煙照煮熄熟熨熱燃燈燒燕營燭爛爪"
    u"爬爭爱爲父爷爸爺爽牀牆片版牌牙牛牠牧物牲特牽狀狐狗狡独狸狹狼猛猜猴猾獅獎獨獸王玩"
    u"现玻珠班現球理璃環瓜瓶甚甜生產用田由甲电男画界留畜略畫當疊疑疲疾病痘痛痰瘦登發白"
    u"百皂的皮盃盆益盒盛盜盡監盤目盲直相省看真眼眾着睏睛睡瞎瞭知短石砍研破础硬确碎碗碟"
    u"碧碰確磅礎示社祖祚祝神票禁禍福禮离禾私秋种科秒租秩积移程種稱稻穀積穫究空穿突窄窓"
    u"窗窩窮立站竟章童竹竿笑笨第筆等答筷简箏算管箭箱節篇築簡簿籃籍籠米类粉粒粗粘粥精糕"
    u"糖糧糰系紀約紅紋紐紙級紛紧細終組結絕給統絲經綠綪維綱網緊線編練縣總績繁織繩繫繼續"
    u"纔红约级纪纸线组细织终经结给统继续维缸缺罢罪置罰罷羊美羞羡羣群羨義羽翅習翻翼老考"
    u"者而耍耐耕耳耶联聖聚聯聰聲職聽聾肉肚肥肩肯育背胖胜能脆脑脚脣脫脸腦腰腳腿膀膚膠臂"
    u"臉臨自臭至臺舅與興舉舊舌舞般船艇良色艺节花芽苗若苦英茂茶草荔药荷莊莖菊菌菓菜華萄"
    u"萬落葉著葡蒸蓄蓮蔗蔬蔴蕉薄藍藏藝藥藹蘋虎處號虫虱虹虽蚊蛇蛋蛙蛛蛤蜂蜓蜘蜜蜻蝨蝴蝶"
    u"蝸螞蟬蟲蠅血行術衕街衝衞衣表衫袋被裁裂装裏補裝裡裳製複褲西要覆見規視親覺觀见观规"
    u"视觉角解言計訊討訓記訪設許訴註証評詞試詩話該詳誌認誕語誠誤說誰課調談請論謊謎講謝"
    u"證識警議護讀變讓讚计认讨让议讯记讲许论设证评识诉试话该语误说请读课谁调谈谢豆豐象"
    u"豬貌貍貓貝財貧貨販貪責貴買費貼賀資賊賓賞賣質購賽贈贊责质费资赛走赶起趁超越趕趣足"
    u"跌跑跛距跟路跳踏踢踫身躲躺車軍軟較載輕輛輪輸轉轟车转轻较辛辦辨農边达过迎运近返还"
    u"这进远连述迴迷追退送适逃选逐途逕這通逝速造連週進逼逾遊運過道達遠適遮遲遵選遺避還"
    u"邊那郊部郵都鄉鄰配酒醑醫醬采里重野量金釘針釣鈎鈔鈕鈴銀銅鋤鋼錄錢錯錶鍋鍾鎖鏡鐘鐵"
    u"钟钢钱铁错長长門閃開閒間閤闆闊關门问间队防阳阵阶阻阿际陈院陣除陪陰陳陸陽隊階随際"
    u"隧隨險隻难雀集雖雙雜雞離難雨雪雲零雷電需震霧露靈青静靜非靠面革鞋韆音響頁頂項順須"
    u"預頑領頭顆題額顏願類顧顯顶须领题風颱飄风飛飞食飯飲飽餅養餐餓餘館餵饭首香馬騎騙驕"
    u"驗驚马验骨骯髒體高髮鬚鬥鬧鬼魚鮮鱼鳥鳳鴉鴨鴿鵝鹹鹼鹿麗麥麪麵麻麼麽黃黏黑默點黨鼓"
    u"鼠鼻齊齒齣龍龙";

// Characters of written Cantonese, common in Hong Kong titles but missing from the counts
// above, which come from Mandarin texts. Most of them exist only in Big5-HKSCS.
constexpr std::u16string_view kCantonese = u"乜佢冇咁咗咩咪哋唔啱啲喎喺嗰嘅嘢嘥噉嚟囉揾搵攞畀睇諗";

// The 1000 Hangul syllables that occur most often in the words of the Korean hunspell
// dictionary (hunspell-dict-ko 0.7.92). Particles and endings are less frequent there than in
// running text, but every common one is in the list. Sorted by code point.
constexpr std::u16string_view kFrequentHangul =
    u"가각간갈감갑값갓강갖같개객갯갱갸거걱건걷걸검겁것겅겉게겨격견결겸겹경곁계고곡곤곧"
    u"골곯곰곱곳공과관괄광괘괴교구국군굳굴굵굶굼굽궁궂권궐궤귀귓규균그극근글긁금급긋긍"
    u"기긴길김깁깃깊까깍깎깐깔깜깝깡깨깽꺼꺽꺾껄껌껍껏껑께껴꼬꼭꼴꼼꼽꽁꽂꽃꽝꽥꾀꾸꾹"
    u"꾼꿀꿇꿈꿉꿍꿰끄끈끊끌끓끔끗끙끝끼끽낄낏낑나낙낚난날남납낭낮낯낱내낸낼냉냐냥너넉"
    u"널넓넘넙넣네녀녁년념녕노녹논놀놈농높놓놔뇌뇨누눅눈눌눕뉘뉴느늑는늘늙늠능늦니닉닌"
    u"닐님닝다닥닦단닫달닭담답닷당닿대댄댈댓댕더덕던덜덤덥덧덩덮데뎅뎌도독돈돋돌동돼되"
    u"된될두둑둔둘둥둬뒤뒷드득든듣들듬듭듯등디딩딪따딱딴딸땀땅때땡떠떡떨떵떼또똑똘똥뚜"
    u"뚝뚤뚫뚱뛰뜀뜨뜩뜬뜯뜰뜸뜻띄띠라락란랄람랍랑랗래랜램랫랭략량러럭런럴럼럽렁렇레렌"
    u"려력련렬렴렵렷령례로록론롤롬롭롯롱뢰료루룩류륙륜률르륵른를름릇릉리린릴림립릿링마"
    u"막만말맘맛망맞맡매맥맨맬맴맵맹맺머먹먼멀멈멋멍메멘멜며면멸명모목몬몰몸못몽묘무묵"
    u"문묻물뭇뭉미민믿밀밉밍밑바박반받발밝밟밤밥방밭배백뱃뱅버벅번벌범법벗벙베벨벼벽변"
    u"별병보복볶본볼봄봉봐부북분불붉붓붕붙브블비빈빌빗빙빚빛빠빡빤빨빵빼빽뻐뻑뻔뻗뻘뻣"
    u"뻥뼈뼛뽀뽑뾰뿌뿐뿔쁘삐삑사삭산살삼삽삿상새색샐샘생샤서석섞선설섬섭섯성세센셀셈셋"
    u"셔션소속손솔솜솟송쇄쇠쇼수숙순술숨숫숭쉬슈스슥슨슬슴습슷승시식신실심십싯싱싸싹쌀"
    u"쌈쌉쌍쌓쌔쌕쌩써썩썰썽쏘쏟쏠쑤쑥쓰쓱쓴쓸씀씁씌씨씩씬씰씹아악안앉않알앓암압앗앙앞"
    u"애액앵야약얄양얘어억언얹얻얼얽엄업없엇엉엎에엔여역연열염엽엿영예오옥온올옴옷옹와"
    u"완왈왕왜왱외요욕용우욱운울움웃웅워원월웨위윗윙유육윤율융으은을음읍응의이익인일임"
    u"입잇있잉잎자작잔잖잘잠잡잣장재쟁저적전절점접젓정젖제져조족존졸좀좁종좋좌죄주죽준"
    u"줄중줘쥐즈즉즐즘증지직진질짐집짓징짖짚짜짝짠짤짭짱째짹쨍쩌쩍쩔쩝쩡쪼쪽쫀쫄쫑쫓쭈"
    u"쭉쭐쯤쯧찌찍찐찔찜찝찡차착찬찮찰참창찾채책처척천철첨첩첫청체쳐초촉촌촐총촬최추축"
    u"춘출춤충춰췌취츠측층치칙친칠침칫칭카칸칼캄캐캑커컥컨컬컴컹케켜코콘콜콤콧콩쾅쾌쿠"
    u"쿡쿵퀴크큰클큼킁키킥킨킬킹타탁탄탈탐탑탓탕태택탱터턱턴털텀텁텅테텔토톡톨톱통퇴투"
    u"툭툴툼퉁튀트특튼틀틈티틱팀팅파팍판팔팡패팬팽퍼퍽펀펄페펜펴편평폐포폭폰폴표푸푹푼"
    u"풀품풋풍프픈플피핀필핍핏핑하학한할함합항해핵핸행향허헉헌헐험헛헝헤헬혀혁현혈혐협"
    u"형혜호혹혼홀홍화확환활홧황회획횡효후훈훌훤훼휘휩휴흉흐흑흔흘흙흠흡흥흩희히힌힐힘";

// Below this mean weight per non-ASCII character a reading is taken for garbage.
constexpr double kPlausible = 0.45;
// Readings whose scores differ by no more than kNearTie + kNearTieShort / (number of
// non-ASCII characters) are too close to call from the bytes, and the station's region
// decides. The mean of a few characters says little, so the band is wider for short titles.
constexpr double kNearTie = 0.2;
constexpr double kNearTieShort = 0.7;
// A run of non-ASCII characters glued to Latin letters: Chinese titles keep the two apart
// almost always ("K歌之王" aside), while a Latin-1 accented letter inside a word
// ("Motörhead") reads as one double-byte character between letters.
constexpr double kTouchingLetter = 0.6;
constexpr double kBetweenLetters = 1.5;

enum Commonness : unsigned char
{
    Rare,     // encodable, but outside what the national standards call frequent
    Standard, // level 1 of GB 2312 or Big5, or a KS X 1001 Hangul syllable
    Frequent, // in the frequency lists above
};

constexpr char32_t kHanFirst = 0x4E00;
constexpr char32_t kHanLast = 0x9FFF;
constexpr char32_t kHangulFirst = 0xAC00;
constexpr char32_t kHangulLast = 0xD7A3;

// The first of the names that Qt here can convert with, or nullptr. Qt uses ICU for these.
// "CP949" is not asked for: ICU gives that name to IBM's code page 949, which lacks the
// 8822 extra Hangul syllables of the Windows code page that Korean systems write in.
// EUC-KR lacks them too, but reads KS X 1001 text the same.
const char* availableCodec(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (QStringDecoder(name).isValid())
            return name;
    }
    return nullptr;
}

struct LegacyEncoding
{
    TitleRegion region;
    const char* codec; // nullptr when this Qt cannot decode it
};

// In the order that settles exact ties when there is no hint: mainland stations are the
// most numerous.
const std::array<LegacyEncoding, 3>& legacyEncodings()
{
    static const std::array<LegacyEncoding, 3> encodings{{
        {TitleRegion::Mainland, availableCodec({"GB18030"})},
        {TitleRegion::HongKongTaiwan, availableCodec({"Big5-HKSCS", "Big5"})},
        {TitleRegion::Abroad, availableCodec({"windows-949", "EUC-KR"})},
    }};
    return encodings;
}

class CharacterTable
{
public:
    CharacterTable()
        : m_han(kHanLast - kHanFirst + 1, Rare), m_hangul(kHangulLast - kHangulFirst + 1, Rare)
    {
        // The "frequently used" levels of the national standards, read from the codecs
        // themselves rather than from a second copy of their tables.
        const auto& encodings = legacyEncodings();
        // GB 2312 level 1: B0A1-D7FE.
        markStandard(encodings[0].codec, 0xB0, 0xD7, {{0xA1, 0xFE}});
        // Big5 level 1: A440-C67E.
        markStandard(encodings[1].codec, 0xA4, 0xC6, {{0x40, 0x7E}, {0xA1, 0xFE}}, 0xC67E);
        // The Hangul syllables of KS X 1001: B0A1-C8FE.
        markStandard(encodings[2].codec, 0xB0, 0xC8, {{0xA1, 0xFE}});
        for (const std::u16string_view list : {kFrequentHan, kCantonese}) {
            for (const char16_t c : list)
                m_han[c - kHanFirst] = Frequent;
        }
        for (const char16_t c : kFrequentHangul)
            m_hangul[c - kHangulFirst] = Frequent;
    }

    Commonness han(char32_t c) const { return Commonness(m_han[c - kHanFirst]); }
    Commonness hangul(char32_t c) const { return Commonness(m_hangul[c - kHangulFirst]); }

private:
    struct ByteRange
    {
        unsigned char first;
        unsigned char last;
    };

    void markStandard(const char* codec, unsigned lead1, unsigned lead2,
                      std::initializer_list<ByteRange> trails, unsigned lastPair = 0xFFFF)
    {
        if (!codec)
            return;
        QStringDecoder decoder(codec, QStringDecoder::Flag::Stateless);
        for (unsigned lead = lead1; lead <= lead2; ++lead) {
            for (const ByteRange& range : trails) {
                for (unsigned trail = range.first; trail <= range.last; ++trail) {
                    if (((lead << 8) | trail) > lastPair)
                        continue;
                    const char pair[2] = {char(lead), char(trail)};
                    const QString text = decoder.decode(QByteArrayView(pair, 2));
                    if (decoder.hasError() || text.size() != 1) {
                        decoder.resetState();
                        continue;
                    }
                    const char32_t c = text.front().unicode();
                    if (c >= kHanFirst && c <= kHanLast)
                        m_han[c - kHanFirst] = Standard;
                    else if (c >= kHangulFirst && c <= kHangulLast)
                        m_hangul[c - kHangulFirst] = Standard;
                }
            }
        }
    }

    std::vector<unsigned char> m_han;
    std::vector<unsigned char> m_hangul;
};

const CharacterTable& characterTable()
{
    static const CharacterTable table;
    return table;
}

bool isAsciiLetter(char32_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isAsciiSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// What one non-ASCII character says about a reading being right. hanja: the reading is
// the Korean one, where ideographs are Hanja, which today's Korean titles hardly use.
double weight(char32_t c, bool hanja)
{
    const CharacterTable& table = characterTable();
    if (c >= kHanFirst && c <= kHanLast) {
        if (hanja)
            return -0.3;
        switch (table.han(c)) {
        case Frequent:
            return 1.0;
        case Standard:
            return 0.5;
        case Rare:
            return 0.0;
        }
    }
    if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x3FFFF)     // extensions
        || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F)) // compatibility
        return hanja ? -0.3 : -1.0;
    if (c >= kHangulFirst && c <= kHangulLast) {
        switch (table.hangul(c)) {
        case Frequent:
            return 1.0;
        case Standard:
            return 0.3;
        case Rare:
            return -0.5;
        }
    }
    const QChar::Category category = QChar::category(c);
    if (category == QChar::Other_PrivateUse || category == QChar::Other_NotAssigned)
        return -3.0;
    // Punctuation that CJK titles really use: ideographic space, 《》「」 and the like,
    // full-width forms, dashes, curly quotes, ellipsis and the middle dot of foreign names.
    if ((c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF60) ||
        (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x2010 && c <= 0x2027) || c == 0x00B7)
        return 0.3;
    // Kana, geometric shapes, stars, notes and hearts: seen in titles now and then, and in
    // every legacy CJK character set, so they speak for no reading.
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x25A0 && c <= 0x27BF))
        return 0.0;
    // Greek, Cyrillic, box drawing, accented Latin, lone jamo and the rest of the symbol
    // rows: what text in one encoding turns into when read in another.
    return -0.5;
}

struct Plausibility
{
    double score = 0.0;    // mean weight per non-ASCII character
    qsizetype counted = 0; // non-ASCII characters
};

// The mean weight of a reading's non-ASCII characters, less the glued-to-Latin penalties.
Plausibility plausibility(const QList<uint>& text, bool hanja)
{
    double total = 0.0;
    qsizetype counted = 0;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (text[i] < 0x80) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        bool hangul = false;
        for (; i < n && text[i] >= 0x80; ++i) {
            total += weight(text[i], hanja);
            hangul = hangul || (text[i] >= kHangulFirst && text[i] <= kHangulLast);
            ++counted;
        }
        // Korean mixes Hangul and Latin letters freely ("SG워너비"), and Latin-1 bytes do
        // not read as frequent Hangul, so only runs without Hangul pay for touching.
        if (hangul)
            continue;
        const bool letterBefore = start > 0 && isAsciiLetter(text[start - 1]);
        const bool letterAfter = i < n && isAsciiLetter(text[i]);
        if (letterBefore && letterAfter)
            total -= kBetweenLetters;
        else if (letterBefore || letterAfter)
            total -= kTouchingLetter;
    }
    return {counted ? total / double(counted) : 0.0, counted};
}

// Each run of tabs and line breaks becomes one space and the ends are trimmed; nothing when
// what is left is empty or holds anything that no title holds: other control characters,
// replacement characters (a server upstream already failed to convert) and noncharacters.
std::optional<QString> finish(const QString& decoded)
{
    QString text;
    text.reserve(decoded.size());
    bool inBreak = false;
    for (const QChar c : decoded) {
        const bool isBreak = c == u'\t' || c == u'\r' || c == u'\n';
        if (!isBreak)
            text += c;
        else if (!inBreak)
            text += u' ';
        inBreak = isBreak;
    }
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    for (const uint c : text.toUcs4()) {
        if (c == QChar::ReplacementCharacter || QChar::isNonCharacter(c) ||
            QChar::category(c) == QChar::Other_Control)
            return std::nullopt;
    }
    return text;
}

// The legacy reading of bytes that are not UTF-8 that is most plausible, the hint settling
// near ties. prepare(decoded) is what a reading is scored and kept as, or nothing when the
// decoded text rules that reading out.
template <typename Prepare>
std::optional<LegacyReading> bestLegacyReading(QByteArrayView raw, TitleRegion hint,
                                               Prepare prepare)
{
    struct Candidate
    {
        LegacyReading reading;
        Plausibility plausibility;
    };
    std::vector<Candidate> candidates;
    for (const LegacyEncoding& encoding : legacyEncodings()) {
        if (!encoding.codec)
            continue;
        // Stateless: a multi-byte sequence cut off at the end is an error, not state kept
        // for bytes that will never come.
        QStringDecoder decoder(encoding.codec, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder.decode(raw);
        if (decoder.hasError())
            continue;
        std::optional<QString> text = prepare(decoded);
        if (!text)
            continue;
        const Plausibility scored =
            plausibility(text->toUcs4(), encoding.region == TitleRegion::Abroad);
        if (scored.score >= kPlausible)
            candidates.push_back(
                {{std::move(*text), QString::fromLatin1(encoding.codec), encoding.region}, scored});
    }
    if (candidates.empty())
        return std::nullopt;

    // The first of the best wins an exact tie: legacyEncodings() is in order of likelihood.
    const Candidate* best = &candidates.front();
    for (const Candidate& candidate : candidates) {
        if (candidate.plausibility.score > best->plausibility.score)
            best = &candidate;
    }
    for (const Candidate& candidate : candidates) {
        if (candidate.reading.region != hint)
            continue;
        const double band = kNearTie + kNearTieShort / double(candidate.plausibility.counted);
        if (best->plausibility.score - candidate.plausibility.score <= band)
            return candidate.reading;
    }
    return best->reading;
}

// Text as a longer document holds it: line breaks, tabs and form feeds, but no other
// control character, no replacement character and no noncharacter.
std::optional<QString> cleanDocumentText(const QString& decoded)
{
    for (const uint c : decoded.toUcs4()) {
        if (c == '\t' || c == '\n' || c == '\r' || c == '\f')
            continue;
        if (c == QChar::ReplacementCharacter || QChar::isNonCharacter(c) ||
            QChar::category(c) == QChar::Other_Control)
            return std::nullopt;
    }
    return decoded;
}

// Latin-1 punctuation that Western titles use: no-break space, ¡ £ © « ® ° ´ · » ¿.
bool isLatin1Punctuation(char16_t c)
{
    switch (c) {
    case 0xA0:
    case 0xA1:
    case 0xA3:
    case 0xA9:
    case 0xAB:
    case 0xAE:
    case 0xB0:
    case 0xB4:
    case 0xB7:
    case 0xBB:
    case 0xBF:
        return true;
    default:
        return false;
    }
}

// The accented letters of Latin-1 (À-ÿ without × and ÷).
bool isLatin1Letter(char16_t c)
{
    return c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7;
}

// Whether text of Latin-1 characters reads as a Western title rather than as legacy CJK
// bytes shown one per character. CJK bytes come in pairs of high bytes, which show as runs
// of accented letters and symbols with no ASCII letter near them ("ÖÜ½ÜÂ×" for 周杰伦); a
// Western title has its accented letters one or two at a time inside words of ASCII
// letters ("Motörhead", "Sigur Rós"), or standing alone as a word ("Café à Paris"), and
// more ASCII letters than anything else.
bool readsAsLatin1Text(QStringView text)
{
    const auto isLetter = [](char16_t c) { return isAsciiLetter(c) || isLatin1Letter(c); };
    const qsizetype n = text.size();
    qsizetype asciiLetters = 0;
    qsizetype high = 0;
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            asciiLetters += isAsciiLetter(c) ? 1 : 0;
            run = 0;
            continue;
        }
        ++high;
        if (++run > 2 || !(isLatin1Letter(c) || isLatin1Punctuation(c)))
            return false;
    }
    // Every word with an accented letter has an ASCII letter too, or is one letter long.
    qsizetype i = 0;
    while (i < n) {
        if (!isLetter(text[i].unicode())) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        bool ascii = false;
        for (; i < n && isLetter(text[i].unicode()); ++i)
            ascii = ascii || isAsciiLetter(text[i].unicode());
        if (!ascii && i - start > 1)
            return false;
    }
    return asciiLetters > high;
}

std::optional<QString> decodeUtf8(QByteArrayView raw)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(raw);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<QString> decodeTitle(QByteArrayView raw, TitleRegion hint)
{
    if (raw.startsWith("\xEF\xBB\xBF"))
        raw = raw.sliced(3);
    // Whitespace bytes are never part of a multi-byte character in any of the encodings,
    // so trimming before decoding cannot cut one.
    while (!raw.isEmpty() && isAsciiSpace(raw.front()))
        raw = raw.sliced(1);
    while (!raw.isEmpty() && isAsciiSpace(raw.back()))
        raw.chop(1);
    if (raw.isEmpty())
        return std::nullopt;

    if (std::optional<QString> text = decodeUtf8(raw))
        return finish(*text);
    if (std::optional<LegacyReading> reading = bestLegacyReading(raw, hint, finish))
        return std::move(reading->text);
    return std::nullopt;
}

std::optional<LegacyReading> readLegacyCjk(QByteArrayView raw, TitleRegion hint)
{
    return bestLegacyReading(raw, hint, cleanDocumentText);
}

std::optional<QString> repairEngineTitle(QStringView title, TitleRegion hint)
{
    title = title.trimmed();
    if (title.isEmpty())
        return std::nullopt;
    bool high = false;
    for (const QChar c : title) {
        if (c.unicode() > 0xFF)
            return title.toString(); // Unicode text as libVLC read it
        high = high || c.unicode() >= 0x80;
    }
    if (!high)
        return title.toString();
    if (std::optional<QString> decoded = decodeTitle(title.toLatin1(), hint))
        return decoded;
    if (readsAsLatin1Text(title))
        return title.toString();
    return std::nullopt;
}

QByteArray streamTitleFromMetadata(QByteArrayView block)
{
    // Everything from the first NUL on is padding.
    const qsizetype nul = block.indexOf('\0');
    QByteArrayView content = nul >= 0 ? block.first(nul) : block;
    while (!content.isEmpty() && isAsciiSpace(content.back()))
        content.chop(1);

    // The length of the Key in a Key=' that starts at pos, or 0 when none starts there.
    const auto keyLength = [&content](qsizetype pos) -> qsizetype {
        qsizetype end = pos;
        while (end < content.size()) {
            const char c = content[end];
            const bool keyChar = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                 (end > pos && ((c >= '0' && c <= '9') || c == '_' || c == '-'));
            if (!keyChar)
                break;
            ++end;
        }
        if (end == pos || !content.sliced(end).startsWith("='"))
            return 0;
        return end - pos;
    };
    const auto skipSpaces = [&content](qsizetype pos) {
        while (pos < content.size() && isAsciiSpace(content[pos]))
            ++pos;
        return pos;
    };

    qsizetype pos = 0;
    while (true) {
        pos = skipSpaces(pos);
        const qsizetype keyLen = keyLength(pos);
        if (keyLen == 0)
            return {};
        const QByteArrayView key = content.sliced(pos, keyLen);
        const qsizetype valueStart = pos + keyLen + 2;

        qsizetype valueEnd = -1;
        qsizetype next = content.size();
        for (qsizetype quote = content.indexOf("';", valueStart); quote >= 0;
             quote = content.indexOf("';", quote + 1)) {
            const qsizetype after = skipSpaces(quote + 2);
            if (after == content.size() || keyLength(after) > 0) {
                valueEnd = quote;
                next = after;
                break;
            }
        }
        if (valueEnd < 0) {
            // No "';" closes the field: the last one in the block, with its ';' or its
            // closing quote missing.
            valueEnd = content.size();
            if (content.endsWith('\'') && valueEnd > valueStart)
                --valueEnd;
        }
        if (key.compare("StreamTitle", Qt::CaseInsensitive) == 0)
            return content.sliced(valueStart, valueEnd - valueStart).toByteArray();
        if (next >= content.size())
            return {};
        pos = next;
    }
}

} // namespace tavirel
