// Tests of the btrutil program, run as a subprocess on files in a fresh temporary directory:
// files of the record manager's own format.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "operator/btrutil_cli_test.h"
#include "recmgr/engine.h"

namespace {

using namespace btrutil_cli_test;

// Round trip of records whose payload holds the very bytes that frame a sequential file. seq()
// writes each record as its length in decimal, a comma, the bytes and CR LF, then one 0x1A at the
// end, so a load that looked for line ends or Ctrl-Z instead of counting bytes would cut these
// records short.
TEST_F(Btrutil, LoadThenSaveGivesTheSameSequentialFile) {
    // make_file() also leaves its description behind as file.des, which other tests reuse. The
    // explicit 8 in the strings below is needed because a plain literal would end at its first
    // NUL.
    make_file("a.dat");
    // Key 0 order equals load order here; the records hold CR, LF, Ctrl-Z and NULs.
    const std::string in =
        seq({std::string("AAAA\x02\x00\r\n", 8), std::string("BBBB\x01\x00\x1A\x00", 8),
             std::string("CCCC\x02\x00\n\r", 8)});
    write("in.seq", in);
    Result r = run("load in.seq a.dat");
    ASSERT_EQ(r.exit_status, 0) << r.output;
    EXPECT_EQ(r.output, "3 records loaded into a.dat\n");
    r = run("save a.dat out.seq");
    ASSERT_EQ(r.exit_status, 0) << r.output;
    EXPECT_EQ(read("out.seq"), in);
    // Key 1 order: the record with 1 first, then the two with 2 in the order they came.
    ASSERT_EQ(run("-SAVE a.dat k1.seq N 1").exit_status, 0);
    // Key 1 is the unsigned number in bytes 5-6, low byte first: AAAA holds 2, BBBB 1 and CCCC 2,
    // hence BBBB, AAAA, CCCC.
    EXPECT_EQ(read("k1.seq"),
              seq({std::string("BBBB\x01\x00\x1A\x00", 8), std::string("AAAA\x02\x00\r\n", 8),
                   std::string("CCCC\x02\x00\n\r", 8)}));
    // Key number -1 asks for physical order, which equals load order in a file that has only been
    // loaded once. The lower-case n is accepted like N.
    ASSERT_EQ(run("save a.dat phys.seq n -1").exit_status, 0);
    EXPECT_EQ(read("phys.seq"), in);
}

TEST_F(Btrutil, VariableLengthRecordsKeepTheirLengthsUpTo65535Bytes) {
    // With variable=y, record=10 is the length of the fixed part, so 10 bytes is the shortest
    // record this file takes. The key allows duplicates because two of the records share the value
    // AAA.
    write("var.des",
          "record=10 variable=y key=1 page=4096\n"
          "position=1 length=4 duplicates=y modifiable=n type=zstring segment=n\n");
    ASSERT_EQ(run("create v.dat var.des").exit_status, 0);
    std::string big(65535, 'x'), mid(20000, '\r');
    big.replace(0, 4, "BIG");
    mid.replace(0, 4, "MID");
    // The NUL in the fourth byte ends the zstring key inside its four positions, so these keys
    // read BIG and MID and the filler after them plays no part in the order.
    big[3] = mid[3] = '\0';
    const std::string in =
        seq({big, std::string("AAA\0exactly10", 10), mid, std::string("AAA\0a bit longer", 17)});
    // The count 10 cuts the literal to exactly the fixed length, the lower limit. The count 17
    // takes in the literal's own closing NUL, which must survive as data.
    write("in.seq", in);
    Result r = run("load in.seq v.dat");
    ASSERT_EQ(r.exit_status, 0) << r.output;
    // Physical order is compared first because it shows the lengths alone; the key order check
    // further down depends on the index as well.
    ASSERT_EQ(run("save v.dat phys.seq N -1").exit_status, 0);
    EXPECT_EQ(read("phys.seq"), in);
    ASSERT_EQ(run("save v.dat k0.seq").exit_status, 0);
    // Load order was BIG, AAA, MID, AAA. By key the two AAA records come first, in the order they
    // were loaded, then BIG and MID.
    EXPECT_EQ(read("k0.seq"), seq({std::string("AAA\0exactly10", 10),
                                   std::string("AAA\0a bit longer", 17), big, mid}));
}

TEST_F(Btrutil, LoadStopsAtTheFirstRefusedRecordAndKeepsTheOnesBefore) {
    make_file("a.dat");
    // Record 3 repeats AAAA in key 0, which is unique. Records 1 and 2 share the key 1 value,
    // which is allowed, so the only clash is the one on key 0.
    write("in.seq", seq({"AAAA\x01\x01zz", "BBBB\x01\x01zz", "AAAA\x02\x02zz", "CCCC\x03\x03zz"}));
    Result r = run("load in.seq a.dat");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.output,
              "btrutil: LOAD a.dat: record 3 refused, status 5 (duplicate key value); 2 records "
              "loaded before it\n");
    ASSERT_EQ(run("save a.dat out.seq").exit_status, 0);
    // CCCC would have been accepted on its own; its absence shows that the load ended at record 3
    // and did not skip over it.
    EXPECT_EQ(read("out.seq"), seq({"AAAA\x01\x01zz", "BBBB\x01\x01zz"}));
    // The framing here is correct, 5 bytes announced and 5 present, so the file passes the format
    // check. It is the record manager that refuses the record, as 5 bytes are fewer than the fixed
    // 8.
    write("short.seq", seq({"DDDD\x01"}));
    r = run("load short.seq a.dat");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.output.find("record 1 refused, status 22"), std::string::npos) << r.output;
}

TEST_F(Btrutil, MalformedSequentialFileLoadsNothing) {
    make_file("a.dat");
    // The third record announces 9 bytes but has 8 before its CR. The CR is counted as the ninth
    // byte, and only the LF is left where CR LF must stand.
    write("bad.seq", "8,AAAAxxxx\r\n8,BBBBxxxx\r\n9,CCCCxxxx\r\n");
    const Result r = run("load bad.seq a.dat");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.output,
              "btrutil: LOAD a.dat: bad.seq: record 3: CR LF is expected after its 9 bytes; "
              "nothing loaded\n")
        << r.output;
    ASSERT_EQ(run("save a.dat out.seq").exit_status, 0);
    // A lone 0x1A is what seq() gives for no records. The two good records ahead of the bad one
    // were not stored either, unlike in the test of a refused record, where the earlier ones stay.
    EXPECT_EQ(read("out.seq"), "\x1A");
}

// Load reads its sequential file a piece at a time: a file of many pieces goes in whole
// and in its order, one damaged at its very end still loads nothing, and one from a pipe
// (read once, checked as it is copied aside) goes in whole.
TEST_F(Btrutil, LoadOfAFileOfManyReadPiecesKeepsEveryRecordOrLoadsNothing) {
    write("var.des",
          "record=10 variable=y key=1 page=4096\n"
          "position=1 length=6 duplicates=y modifiable=n type=string segment=n\n");
    ASSERT_EQ(run("create v.dat var.des").exit_status, 0);
    // The second file takes first the damaged load and then the one from the pipe. It must still
    // be empty in between: the key allows duplicates, so leftovers would not be refused but would
    // turn up in the final save.
    ASSERT_EQ(run("create w.dat var.des").exit_status, 0);
    std::string in;
    for (int i = 0; i < 60; ++i) {
        // Key order is the reverse of load order; lengths up to the largest record.
        std::string r(i % 3 ? 65535 - i : 7000 + i, static_cast<char>("\r\n\x1A,9"[i % 5]));
        // Six digits replace six filler bytes, so the length stays as chosen. The keys run from
        // 900000 down to 899941, all of six digits, so their text order is their numeric order.
        r.replace(0, 6, std::to_string(900000 - i));
        in += std::to_string(r.size()) + "," + r + "\r\n";
    }
    write("in.seq", in + "\x1A");
    Result r = run("load in.seq v.dat");
    ASSERT_EQ(r.exit_status, 0) << r.output;
    EXPECT_EQ(r.output, "60 records loaded into v.dat\n");
    // Only physical order can be compared with the input; a save by key 0 would give the records
    // in reverse.
    ASSERT_EQ(run("save v.dat phys.seq --physical").exit_status, 0);
    EXPECT_EQ(read("phys.seq"), in + "\x1A");
    // Sixty good records come before a 61st that announces 5 bytes and has 2. A load that stored
    // records as it read them would have stored sixty by the time it met the damage.
    write("bad.seq", in + "5,ab");
    r = run("load bad.seq w.dat");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.output,
              "btrutil: LOAD w.dat: bad.seq: record 61: the file ends inside the record (5 bytes "
              "announced, 2 present); nothing loaded\n");
    ASSERT_EQ(run("save w.dat out.seq").exit_status, 0);
    EXPECT_EQ(read("out.seq"), "\x1A");
    // From a pipe, which can be read only once: every record all the same.
    ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    // The FIFO is fed from a thread while the program runs, because opening it for writing waits
    // for a reader and so much data does not fit into the pipe at once. The bytes are read from
    // in.seq before the program starts.
    r = run_feeding("load pipe w.dat", "pipe", read("in.seq"));
    ASSERT_EQ(r.exit_status, 0) << r.output;
    EXPECT_EQ(r.output, "60 records loaded into w.dat\n");
    ASSERT_EQ(run("save w.dat pipe.seq --physical").exit_status, 0);
    EXPECT_EQ(read("pipe.seq"), in + "\x1A");
}

TEST_F(Btrutil, CreateRefusesAnExistingFileUnlessReplaceIsGiven) {
    make_file("a.dat");
    write("in.seq", seq({"AAAA\x01\x01zz"}));
    ASSERT_EQ(run("load in.seq a.dat").exit_status, 0);
    // Commands may be written with a leading dash and in either letter case; messages name them in
    // capitals.
    Result r = run("-create a.dat file.des");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.output, "btrutil: CREATE a.dat: status 59 (file already exists)\n");
    ASSERT_EQ(run("save a.dat out.seq").exit_status, 0);
    EXPECT_EQ(read("out.seq"), read("in.seq")) << "the refused create kept the records";
    write("replace.des", "replace=y " + read("file.des"));
    ASSERT_EQ(run("CREATE a.dat replace.des").exit_status, 0);
    ASSERT_EQ(run("save a.dat out.seq").exit_status, 0);
    // A replaced file starts empty: the record loaded before is gone.
    EXPECT_EQ(read("out.seq"), "\x1A");
}

TEST_F(Btrutil, BadDescriptionsNameTheLineAndKeyOrTheStatus) {
    struct Row {
        const char* description;
        const char* message;
    };
    const Row rows[] = {
        {"record=8 key=1 page=512\nposition=1 length=4 type=strung\n",
         "btrutil: CREATE x.dat: bad.des line 2, key 0: type=strung: unknown key type\n"},
        {"record=8 key=2 page=512\nposition=1 length=4\nposition=6 length=4\n",
         "btrutil: CREATE x.dat: bad.des line 3, key 1: segment ends at byte 9, past the record "
         "length 8\n"},
        {"record=8 key=1 page=600\nposition=1 length=4\n",
         "btrutil: CREATE x.dat: bad.des line 1: page=600: a multiple of 512 from 512 to 4096 is "
         "expected\n"},
        {"record=8 key=1 page=512\nposition=1 length=4 duplicates=y duplicates=n\n",
         "btrutil: CREATE x.dat: bad.des line 2, key 0: duplicates= is given a second time "
         "(first on line 2)\n"},
        {"record=8 key=0\n", "btrutil: CREATE x.dat: bad.des: the description has no page= entry\n"},
        // What only the record manager checks comes back as its status.
        {"record=8 key=1 page=512\nposition=1 length=3 type=integer\n",
         "btrutil: CREATE x.dat: status 29 (invalid key length)\n"},
        {"record=8 key=1 page=512\nposition=1 length=4 type=autoincrement duplicates=y\n",
         "btrutil: CREATE x.dat: status 55 (autoincrement error)\n"},
    };
    for (const Row& r : rows) {
        write("bad.des", r.description);
        const Result res = run("create x.dat bad.des");
        EXPECT_EQ(res.exit_status, 1) << r.description;
        EXPECT_EQ(res.output, r.message) << r.description;
        // No refused create may leave a file behind. The rows also rely on this, since they share
        // the name x.dat and a leftover would turn the next row's message into status 59.
        EXPECT_FALSE(exists("x.dat")) << r.description;
    }
    const Result res = run("create x.dat missing.des");
    EXPECT_EQ(res.output, "btrutil: CREATE x.dat: cannot read \"missing.des\"\n");
}

TEST_F(Btrutil, StatReportsTheFileAndCloneCopiesItsShapeWithoutRecords) {
    make_file("a.dat");
    // Both records hold the same two bytes in key 1 but different key 0 values, so the counts of
    // distinct values differ between the keys.
    write("in.seq", seq({"AAAA\x01\x01zz", "BBBB\x01\x01zz"}));
    ASSERT_EQ(run("load in.seq a.dat").exit_status, 0);
    Result r = run("stat a.dat");
    ASSERT_EQ(r.exit_status, 0) << r.output;
    // The last number before the final column is the count of distinct key values: 2 for key 0 and
    // 1 for key 1. The lines are compared blank for blank, so a change to the column widths of the
    // report fails here.
    for (const char* line :
         {"File Statistics for a.dat: record manager file (SQLite), page size 512\n",
          "Record Length = 8\n", "Page Size = 512\n",
          "Total Number of Records = 2\n", "Total Number of Keys = 2\n",
          "     0        1         1       4  String    --     --                        2  --\n",
          "     1        1         5       2  Unsigned  DM     --                        1  --\n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << "missing [" << line << "] in\n"
                                                          << r.output;
    // The new file is named first and the existing one second, the reverse of a usual copy
    // command.
    ASSERT_EQ(run("-CLONE b.dat a.dat").exit_status, 0);
    const Result b = run("stat b.dat");
    ASSERT_EQ(b.exit_status, 0) << b.output;
    EXPECT_NE(b.output.find("Total Number of Records = 0\n"), std::string::npos) << b.output;
    EXPECT_NE(b.output.find("     1        1         5       2  Unsigned  DM     --                "
                            "        0  --\n"),
              std::string::npos)
        << b.output;
    // b.dat exists from the clone above, so a second clone onto it is refused just as create would
    // be.
    r = run("clone b.dat a.dat");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.output, "btrutil: CLONE b.dat: status 59 (file already exists)\n");
}

TEST_F(Btrutil, CollatingSequenceFileNamedByTheDescription) {
    // The layout is a 0xAC byte, a name of 8 characters padded with blanks, and a table of 256
    // bytes, one for each character: 1 + 8 + 256 = 265.
    std::string acs(265, '\0');
    acs[0] = '\xAC';
    acs.replace(1, 8, "UPPER   ");
    // The table gives small letters the weight of their capitals, for example 'a' (97) becomes 65,
    // and leaves other bytes as they are.
    for (int c = 0; c < 256; ++c) acs[9 + c] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    write("UPPER.ALT", acs);
    write(
        "alt.des",
        "record=8 key=1 page=512\nposition=1 length=8 alternate=y duplicates=y\nname=UPPER.ALT\n");
    ASSERT_EQ(run("create a.dat alt.des").exit_status, 0);
    write("in.seq", seq({"bravo   ", "ALPHA   ", "Charlie ", "alpha   "}));
    ASSERT_EQ(run("load in.seq a.dat").exit_status, 0);
    ASSERT_EQ(run("save a.dat out.seq").exit_status, 0);
    // By plain byte values Charlie would come before alpha. With the table, ALPHA and alpha are
    // equal keys and keep their load order, which is why the description needs duplicates=y.
    EXPECT_EQ(read("out.seq"), seq({"ALPHA   ", "alpha   ", "bravo   ", "Charlie "}))
        << "letters collate as capitals";
    const Result r = run("stat a.dat");
    // Four records give 3 distinct values, since ALPHA and alpha count as one.
    EXPECT_NE(
        r.output.find(
            "     0        1         1       8  String    D      --                        3  0\n"),
        std::string::npos)
        << r.output;
    ASSERT_EQ(run("clone b.dat a.dat").exit_status, 0);
    ASSERT_EQ(run("load in.seq b.dat").exit_status, 0);
    ASSERT_EQ(run("save b.dat out2.seq").exit_status, 0);
    EXPECT_EQ(read("out2.seq"), read("out.seq")) << "the clone keeps the collating sequence";
    write("short.ALT", acs.substr(0, 100));
    write("short.des",
          "record=8 key=1 page=512\nposition=1 length=8 alternate=y\nname=short.ALT\n");
    EXPECT_EQ(run("create c.dat short.des").output,
              "btrutil: CREATE c.dat: short.des line 3: the collating sequence file \"short.ALT\" "
              "holds 100 bytes, "
              "not 265\n");
}

TEST_F(Btrutil, SaveNeverOverwritesADataFile) {
    make_file("a.dat");
    make_file("b.dat");
    write("in.seq", seq({"AAAA\x01\x01zz"}));
    ASSERT_EQ(run("load in.seq b.dat").exit_status, 0);
    // The targets are another data file, the source itself, and the source in other letters. The
    // last must be recognised as a.dat although no file is spelled that way, while the message
    // repeats the name as typed.
    for (const char* target : {"b.dat", "a.dat", "A.DAT"}) {
        const Result r = run(std::string("save a.dat ") + target);
        EXPECT_EQ(r.exit_status, 1) << target;
        EXPECT_EQ(r.output, std::string("btrutil: SAVE a.dat: \"") + target +
                                "\" is a record manager file; it is not overwritten\n");
    }
    ASSERT_EQ(run("save b.dat out.seq").exit_status, 0);
    // Only b.dat was given a record, so damage to it would show here.
    EXPECT_EQ(read("out.seq"), read("in.seq")) << "b.dat kept its record";
    // Plain text is not recognised as a data file, so the guard does not apply and the old content
    // is replaced entirely.
    write("old.seq", "an old sequential file");
    ASSERT_EQ(run("save b.dat old.seq").exit_status, 0);
    EXPECT_EQ(read("old.seq"), read("in.seq")) << "an ordinary file is replaced";
}

TEST_F(Btrutil, MissingOrForeignFilesGiveTheirStatus) {
    Result r = run("stat none.dat");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.output, "btrutil: STAT none.dat: status 12 (file not found)\n");
    // This file exists but has the wrong content, so the message describes it in words where a
    // missing file gets status 12.
    write("text.dat", "this is not a record manager file, only some text in a file\n");
    r = run("save text.dat out.seq");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.output, "btrutil: SAVE text.dat: the file is neither a data file of ours nor a native 5.x file\n");
    // A save that fails on its source must not leave an output file.
    EXPECT_FALSE(exists("out.seq"));
    // The sequential file is well formed, so the missing data file is the only thing to complain
    // about.
    write("in.seq", seq({"x"}));
    r = run("load in.seq none.dat");
    EXPECT_EQ(r.output, "btrutil: LOAD none.dat: status 12 (file not found)\n");
}

TEST_F(Btrutil, CommandLineMistakesGiveUsage) {
    struct Row {
        const char* arguments;
        const char* first_line;
    };
    // None of the files named in these rows exists, yet no row gets status 12: the arguments are
    // judged before a file is opened. The old form N KEY accepts -1 for physical order, while
    // --key starts at 0 because --physical covers that case. In "--key -1" the -1 is taken as the
    // option's value, not as another option.
    const Row rows[] = {
        {"", "btrutil: no command given\n"},
        {"frobnicate a b", "btrutil: unknown command \"frobnicate\"\n"},
        {"create a.dat", "btrutil: create takes FILE DESCRIPTION\n"},
        {"stat", "btrutil: stat takes FILE\n"},
        {"stat a.dat --key 1", "btrutil: stat: unknown option --key\n"},
        {"describe a.dat b.dat", "btrutil: describe takes FILE [--acs ACSFILE]\n"},
        {"describe a.dat --acs", "btrutil: describe: --acs needs ACSFILE\n"},
        {"describe a.dat --acs=", "btrutil: describe: --acs needs a file name without blanks\n"},
        {"save a.dat out.seq 1", "btrutil: save takes FILE SEQFILE [--key N | --physical]\n"},
        {"save a.dat", "btrutil: save takes FILE SEQFILE [--key N | --physical]\n"},
        {"save a.dat out.seq N 24", "btrutil: save: in N KEY, KEY is a key number from -1 to 23\n"},
        {"save a.dat out.seq Y idx", "btrutil: save takes FILE SEQFILE [--key N | --physical]\n"},
        {"save a.dat out.seq --key 24", "btrutil: save: --key takes a key number from 0 to 23\n"},
        {"save a.dat out.seq --key -1", "btrutil: save: --key takes a key number from 0 to 23\n"},
        {"save a.dat out.seq --key=x", "btrutil: save: --key takes a key number from 0 to 23\n"},
        {"save a.dat out.seq --key", "btrutil: save: --key needs N\n"},
        {"save a.dat out.seq --key 1 --key 2", "btrutil: save: --key is given twice\n"},
        {"save a.dat out.seq --physical=y", "btrutil: save: --physical takes no value\n"},
        {"save a.dat out.seq --key 1 --physical",
         "btrutil: save: --key and --physical exclude each other\n"},
        {"save a.dat out.seq N 1 --physical",
         "btrutil: save: N KEY and --key or --physical exclude each other\n"},
        {"save a.dat out.seq --verbose", "btrutil: save: unknown option --verbose\n"},
        {"clone a.dat", "btrutil: clone takes NEWFILE EXISTING\n"},
        {"convert a.dat", "btrutil: convert takes SOURCE TARGET [--to native|sqlite]\n"},
        {"convert a.dat b.dat --to dbase", "btrutil: convert: --to takes native or sqlite\n"},
        {"convert a.dat b.dat --to", "btrutil: convert: --to needs native|sqlite\n"},
        {"check", "btrutil: check takes FILE\n"},
        {"check a.dat b.dat", "btrutil: check takes FILE\n"},
        {"recover a.dat", "btrutil: recover takes FILE SEQFILE\n"},
        {"help frobnicate", "btrutil: help takes one command name, or none\n"},
        {"--version stat", "btrutil: --version takes no arguments\n"},
        {"describe a.dat --acs -",
         "btrutil: describe: --acs needs a file name: the description itself goes to standard "
         "output\n"},
    };
    for (const Row& row : rows) {
        // The two streams are kept apart to show that usage errors leave standard output empty, so
        // a redirected result never holds an error text.
        const Result r = run_apart(row.arguments);
        // Status 2 is for a wrong command line; a command that was understood but failed gives 1.
        EXPECT_EQ(r.exit_status, 2) << row.arguments;
        EXPECT_EQ(r.output, "") << row.arguments;
        // Takes the first line with its newline. If there were no newline, npos + 1 wraps to 0 and
        // the text compared is empty, so the check fails rather than passing by chance.
        EXPECT_EQ(r.errors.substr(0, r.errors.find('\n') + 1), row.first_line) << row.arguments;
        EXPECT_NE(r.errors.find("\nTry 'btrutil "), std::string::npos) << row.arguments;
    }
    EXPECT_FALSE(exists("out.seq"));
}

TEST_F(Btrutil, HelpForAllCommandsAndForEachAndTheVersion) {
    const Result help = run_apart("--help");
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.errors, "");
    // Only fragments are looked for, so the wording around the synopses may change freely while
    // each synopsis must stay exact.
    for (const char* word :
         {"btrutil create FILE DESCRIPTION", "btrutil describe FILE [--acs ACSFILE]",
          "btrutil stat FILE", "btrutil load SEQFILE FILE",
          "btrutil save FILE SEQFILE [--key N | --physical]", "btrutil clone NEWFILE EXISTING",
          "btrutil convert SOURCE TARGET [--to native|sqlite]", "btrutil check FILE",
          "btrutil recover FILE SEQFILE", "'btrutil --version'", "Exit status: 0"})
        EXPECT_NE(help.output.find(word), std::string::npos) << word;
    const Result version = run_apart("--version");
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.output, "btrutil 1.0\n");
    EXPECT_EQ(version.errors, "");
    // Help is given for an option after the command, for a command with too few arguments, and for
    // the help command in either style. "-SAVE a.dat --help" lacks its SEQFILE but still exits
    // with 0.
    for (const char* arguments : {"save --help", "-SAVE a.dat --help", "help save", "HELP -save"}) {
        const Result one = run_apart(arguments);
        EXPECT_EQ(one.exit_status, 0) << arguments;
        // rfind with position 0 can match only at the start, so this checks that the output begins
        // with the usage of save.
        EXPECT_EQ(one.output.rfind("Usage:\n  btrutil save FILE SEQFILE [--key N | --physical]\n", 0),
                  0u)
            << arguments << ":\n"
            << one.output;
        EXPECT_EQ(one.output.find("btrutil load"), std::string::npos) << arguments;
    }
    EXPECT_FALSE(exists("a.dat"));
}

TEST_F(Btrutil, SaveTakesItsKeyAsAnOptionOrInTheOldForm) {
    make_file("a.dat");
    // Load order is neither key 0's (CCCC first) nor key 1's (2, 1, 3).
    const std::string c = std::string("CCCC\x02\x00zz", 8), a = std::string("AAAA\x01\x00zz", 8),
                      b = std::string("BBBB\x03\x00zz", 8);
    // The three orders all differ: as loaded C, A, B; by key 0 A, B, C; by key 1 A, C, B, from the
    // values 2, 1, 3. So the saved file tells which order a row really used.
    write("in.seq", seq({c, a, b}));
    ASSERT_EQ(run("load in.seq a.dat").exit_status, 0);
    struct Row {
        const char* arguments;
        std::string saved;
    };
    // The options may stand before, between or after the file names, and a value may follow a
    // blank or an equals sign. A bare -- ends the options, and what follows it is a file name.
    const Row rows[] = {
        {"save a.dat out.seq", seq({a, b, c})},
        {"save a.dat out.seq --key 0", seq({a, b, c})},
        {"save a.dat out.seq --key 1", seq({a, c, b})},
        {"save a.dat out.seq --key=1", seq({a, c, b})},
        {"save --key 1 a.dat out.seq", seq({a, c, b})},
        {"save a.dat out.seq --physical", seq({c, a, b})},
        {"save a.dat --physical -- out.seq", seq({c, a, b})},
        {"save a.dat out.seq N 1", seq({a, c, b})},
        {"save a.dat out.seq n -1", seq({c, a, b})},
    };
    for (const Row& r : rows) {
        // Without this, a run that wrote nothing could pass on the file left by the row before.
        fs::remove(dir_ / "out.seq");
        const Result res = run(r.arguments);
        EXPECT_EQ(res.exit_status, 0) << r.arguments << ": " << res.output;
        EXPECT_EQ(res.output, "3 records saved from a.dat\n") << r.arguments;
        EXPECT_EQ(read("out.seq"), r.saved) << r.arguments;
    }
    // Key 2 lies within 0 to 23, so the command line is accepted. The file has only keys 0 and 1,
    // so the record manager refuses it with status 6, and the exit status is 1, not 2.
    const Result res = run("save a.dat out.seq --key 2");
    EXPECT_EQ(res.exit_status, 1);
    EXPECT_EQ(res.output, "btrutil: SAVE a.dat: status 6 (invalid key number) after 0 records\n");
}

TEST_F(Btrutil, DescribeThenCreateGivesAFileWithTheSameStat) {
    // segment=y joins a line to the next one, so the six key lines make four keys: the third to
    // fifth lines form key 2 of three segments, and the others are keys of one segment each. This
    // agrees with key=4 on the first line.
    write("rich.des",
          "record=216 variable=y truncate=n compress=y key=4 page=4096 allocation=3\n"
          "position=1 length=4 duplicates=n modifiable=n type=unsigned binary segment=n\n"
          "position=95 length=30 duplicates=y modifiable=n type=zstring caseinsensitive=y\n"
          "position=65 length=30 duplicates=y type=zstring caseinsensitive=y segment=y\n"
          "position=203 length=2 duplicates=y type=uns descending=y segment=y\n"
          "position=205 length=2 duplicates=y type=uns segment=n\n"
          "position=125 length=8 duplicates=y modifiable=y null=y value=20 repeatdup=y\n");
    ASSERT_EQ(run("create rich.dat rich.des").exit_status, 0);
    Result d = run_apart("describe rich.dat");
    ASSERT_EQ(d.exit_status, 0) << d.errors;
    EXPECT_EQ(d.errors, "");
    // The allocation given as 3 is described as 1, so the output is compared with this text and
    // not with rich.des. The round trip below starts from the described text.
    EXPECT_EQ(d.output.substr(0, d.output.find('\n') + 1),
              "record=216 variable=y truncate=n compress=y key=4 page=4096 allocation=1\n");
    // run_apart() matters here: a message mixed into the output would become part of the new
    // description.
    write("again.des", d.output);
    const Result created = run("create again.dat again.des");
    ASSERT_EQ(created.exit_status, 0) << created.output << d.output;
    // shape() drops the first line, which holds the file name. Both files are still empty at this
    // point, so their counts agree too.
    EXPECT_EQ(shape(run("stat again.dat").output), shape(run("stat rich.dat").output));
    // A file with records describes the same: counts are not part of the description.
    write("in.seq", seq({std::string(216, 'x')}));
    ASSERT_EQ(run("load in.seq rich.dat").exit_status, 0);
    EXPECT_EQ(run_apart("-DESCRIBE rich.dat").output, d.output);
    const Result missing = run("describe none.dat");
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.output, "btrutil: DESCRIBE none.dat: status 12 (file not found)\n");
}

TEST_F(Btrutil, DescribeWritesTheCollatingSequenceWhereNameSays) {
    std::string acs(265, '\0');
    acs[0] = '\xAC';
    acs.replace(1, 8, "UPPER   ");
    for (int c = 0; c < 256; ++c) acs[9 + c] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    write("UPPER.ALT", acs);
    write("alt.des",
          "record=8 key=1 page=512\nposition=1 length=8 alternate=y duplicates=y\nname=UPPER.ALT\n");
    ASSERT_EQ(run("create a.dat alt.des").exit_status, 0);
    // Without --acs the description names the sequence by its own name and says so.
    Result d = run_apart("describe a.dat");
    EXPECT_EQ(d.exit_status, 0);
    EXPECT_EQ(d.output,
              "record=8 variable=n truncate=n compress=n key=1 page=512\n"
              "position=1 length=8 duplicates=y modifiable=n alternate=y segment=n\n"
              "name=UPPER.ALT\n");
    EXPECT_EQ(d.errors,
              "btrutil: DESCRIBE a.dat: a key uses a collating sequence; give --acs ACSFILE to "
              "write it where name= points\n");
    d = run_apart("describe a.dat --acs copy.alt");
    ASSERT_EQ(d.exit_status, 0) << d.errors;
    EXPECT_EQ(d.errors, "");
    EXPECT_NE(d.output.find("\nname=copy.alt\n"), std::string::npos) << d.output;
    // The sequence comes back byte for byte, header and name included, and not under the name
    // stored inside it but in the file given by --acs.
    EXPECT_EQ(read("copy.alt"), acs);
    write("again.des", d.output);
    ASSERT_EQ(run("create b.dat again.des").exit_status, 0);
    EXPECT_EQ(shape(run("stat b.dat").output), shape(run("stat a.dat").output));
    write("in.seq", seq({"bravo   ", "ALPHA   ", "Charlie "}));
    ASSERT_EQ(run("load in.seq b.dat").exit_status, 0);
    ASSERT_EQ(run("save b.dat out.seq").exit_status, 0);
    // By plain byte values Charlie would come before bravo, so this order shows that b.dat really
    // got its table from copy.alt.
    EXPECT_EQ(read("out.seq"), seq({"ALPHA   ", "bravo   ", "Charlie "}));
    // A data file is never overwritten by the sequence.
    const std::string before = read("b.dat");
    // The guard that save has for its target also applies to the --acs file. The whole file is
    // compared before and after, so even a partial write would show.
    d = run_apart("describe a.dat --acs b.dat");
    EXPECT_EQ(d.exit_status, 1);
    EXPECT_EQ(d.errors,
              "btrutil: DESCRIBE a.dat: \"b.dat\" is a record manager file; it is not "
              "overwritten\n");
    EXPECT_EQ(read("b.dat"), before);
}

TEST_F(Btrutil, DescribeExitsOneWhenNoEntryCanSayWhatTheFileHolds) {
    // A key of the old binary type (flag 0x0004 without an extended type), as programs of
    // the board's time create it.
    std::vector<uint8_t> spec(32, 0);
    spec[0] = 8, spec[3] = 0x02, spec[4] = 1;  // record 8, page 512 (0x0200), one key
    // The key block starts at byte 16, after the 16 bytes for the file: position 1, length 4 and
    // flags 0x0004, each a number of two bytes with the low byte first.
    spec[16] = 1, spec[18] = 4, spec[20] = 0x04;
    // The file is made through the record manager directly, since a description has no entry for
    // this key type.
    ASSERT_EQ(recmgr_create((dir_ / "old.dat").c_str(), spec.data(),
                            static_cast<uint16_t>(spec.size()), kCreateNew),
              0);
    const Result d = run_apart("describe old.dat");
    // The status is 1 although a full description is printed: it can be used, but a file created
    // from it would have a key of another type. The message counts keys from 0 and segments from
    // 1.
    EXPECT_EQ(d.exit_status, 1);
    EXPECT_EQ(d.output,
              "record=8 variable=n truncate=n compress=n key=1 page=512\n"
              "position=1 length=4 duplicates=n modifiable=n type=unsigned binary segment=n\n");
    EXPECT_EQ(d.errors,
              "btrutil: DESCRIBE old.dat: key 0, segment 1: the old binary type (flag 0x0004) "
              "has no description entry; written as type=unsigned binary\n");
}

// A name with two or more spellings in its folder is refused, naming them, whatever the
// command; with one spelling it is found in any letter case.
TEST_F(Btrutil, ANameWithSeveralSpellingsIsRefused) {
    make_file("pevmsg.dat");
    Result r = run_apart("stat PEVMSG.DAT");
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    r = run_apart("create PEVMSG.DAT file.des");  // its one spelling exists: kept, none made
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_FALSE(fs::exists(dir_ / "PEVMSG.DAT")) << r.errors;
    // Written directly, as the program itself would not make a second spelling. From here on the
    // folder holds two names that differ only in case.
    write("PEVMSG.DAT", "a copy made by hand");
    fs::create_directory(dir_ / "board");
    // This create has to come before the two writes below, because with other spellings already in
    // the folder it would be refused.
    make_file("board/Pevmsg.Dat");
    write("board/PEVMSG.DAT", "x");
    write("board/pevmsg.dat", "y");
    write("desc.txt", "record=8 variable=n truncate=n compress=n key=1 page=512\n"
                      "position=1 length=4 duplicates=n modifiable=n type=unsigned binary "
                      "segment=n\n");
    // The names are listed in byte order, capitals before small letters, so the message does not
    // depend on the order in which the folder is read.
    const std::string two = "PEVMSG.DAT and pevmsg.dat differ only in letter case; rename or "
                            "remove all but one of them\n";
    const std::string three = "board/PEVMSG.DAT, board/Pevmsg.Dat and board/pevmsg.dat differ "
                              "only in letter case; rename or remove all but one of them\n";
    struct Row {
        const char* command;
        std::string errors;
    } rows[] = {
        {"stat pevmsg.dat", "btrutil: STAT pevmsg.dat: " + two},
        {"stat Pevmsg.dat", "btrutil: STAT Pevmsg.dat: " + two},
        {"stat board/Pevmsg.Dat", "btrutil: STAT board/Pevmsg.Dat: " + three},
        {"create pevMsg.dat desc.txt", "btrutil: CREATE pevMsg.dat: " + two},
        {"save pevmsg.dat out.seq", "btrutil: SAVE pevmsg.dat: " + two},
    };
    // An exact match does not help: "stat pevmsg.dat" is refused although that very name exists.
    // The spelling pevMsg.dat matches no file exactly, and create must still not add it as a
    // third.
    for (const Row& row : rows) {
        r = run_apart(row.command);
        EXPECT_EQ(r.exit_status, 1) << row.command;
        EXPECT_EQ(r.errors, row.errors) << row.command;
        EXPECT_EQ(r.output, "") << row.command;
    }
    EXPECT_FALSE(fs::exists(dir_ / "out.seq"));
    EXPECT_FALSE(fs::exists(dir_ / "pevMsg.dat"));
    EXPECT_EQ(read("PEVMSG.DAT"), "a copy made by hand");
}

}  // namespace

namespace {

// A path given on the command line is the path opened, blanks and all: "d/a b.dat" is never
// the file "d/a" beside it.
TEST_F(Btrutil, APathWithBlanksIsThePathOpened) {
    fs::create_directory(dir_ / "d");
    // d/a is the file a path cut at its blank would reach. It holds two records, so opening it by
    // mistake would give a report instead of status 12.
    make_file("d/a");
    write("in.seq", seq({"AAAA\x01\x01zz", "BBBB\x01\x01zz"}));
    ASSERT_EQ(run("load in.seq d/a").exit_status, 0);
    // run() splits its text at blanks and cannot pass such a path. This starts from the bare
    // program and appends each argument whole.
    const auto run_args = [&](std::vector<std::string> args) {
        ChildSpec s = spec("", ChildOut::kPipe);
        s.args.insert(s.args.end(), args.begin(), args.end());
        const ChildRun r = child_run(s);
        return Result{r.status, r.out, r.err};
    };
    Result r = run_args({"stat", "d/a b.dat"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.errors, "btrutil: STAT d/a b.dat: status 12 (file not found)\n");
    EXPECT_EQ(r.output, "");
    r = run_args({"save", "d/a b.dat", "out.seq"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.errors, "btrutil: SAVE d/a b.dat: status 12 (file not found)\n");
    EXPECT_FALSE(exists("out.seq"));
    // file.des is the one make_file() left behind. After this both files exist side by side, and
    // their record counts, 0 and 2, tell them apart.
    ASSERT_EQ(run_args({"create", "d/a b.dat", "file.des"}).exit_status, 0);
    EXPECT_TRUE(exists("d/a b.dat"));
    r = run_args({"stat", "d/a b.dat"});
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_EQ(r.output.rfind("File Statistics for d/a b.dat: ", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("Total Number of Records = 0\n"), std::string::npos) << r.output;
    ASSERT_EQ(run_args({"save", "d/a b.dat", "out.seq"}).exit_status, 0);
    // Saving d/a by mistake would give two records here; the new file gives only the end mark.
    EXPECT_EQ(read("out.seq"), seq({}));
    r = run_args({"stat", "d/a"});  // a's own figures are untouched
    EXPECT_NE(r.output.find("Total Number of Records = 2\n"), std::string::npos) << r.output;
}

}  // namespace
