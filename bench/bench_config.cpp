// Loads, initialises, saves and shuts down a generated configuration of N
// devices joined in a ring by N connections ("loadInitialiseSave"), or in a
// star ("star": d0 feeds every device but the last, and each of those feeds
// the last, so one device has N-2 outgoing connections and one N-2
// incoming), and reports each phase on its own: load (reading and
// registering the devices), connect (with the thread assignment in the
// multithreaded mode), initialise, save, deinitialise and destruction, and
// the peak memory per device. N comes from "-devices N" on
// the command line or QUARN_BENCH_DEVICES, 10,000 without either. The peak
// memory is the process's, so run one row per process:
//   bench_config -devices 100000 loadInitialiseSave:single-threaded
//   bench_config -devices 100000 loadInitialiseSave:multithreaded
//   bench_config -devices 100000 star:single-threaded
//   bench_config -devices 100000 removal:single-threaded
// A second save after the file was changed on disk shows what reading the
// file back costs; a burst of 1,000 parameter changes must not rewrite the
// file 1,000 times.
//
// Measured (Release, an 8-core machine at a load average of 1 to 3; best
// of five runs at 10,000 devices, of three at 100,000, all in one sitting;
// the 1,000 row, best of three, is from earlier in the same sitting; ms,
// memory in KiB per device), single-threaded / multithreaded:
//   devices   load  connect  initialise  save  changed  deinitialise  destruction  memory
//   1,000       35       6        1         4      18          1             4      6.35
//               36       8       14         8      21         13             8      6.81
//   10,000     338      72       11        38     166         14            71      4.99
//              328      87       82        53     194        108            95      5.43
//   100,000   3420     786      134       441    1909        168           775      4.85
//             3430    1083      879       601    1993       1315           977      5.29
// "changed" is the save after the file was changed on disk. Run by run the
// figures vary by 30 % and more. From 10,000 to 100,000 devices the best
// figures grow, column by column from load to destruction, 10.1, 10.9,
// 12.2, 11.6, 11.5, 12.0 and 10.9 times single-threaded, and 10.5, 12.4,
// 10.7, 11.3, 10.3, 12.2 and 10.3 times multithreaded.
// The deinitialisation and the destruction do a few lookups and many frees
// per device, and at 100,000 devices nearly every one misses the caches;
// the destruction is mostly glibc freeing half a gigabyte of small blocks.
// Past that size they grow in proportion again: single runs at 3,000,
// 10,000, 30,000, 100,000 and 200,000 devices took 1.0, 1.5, 1.7, 1.8 and
// 1.8 us per device to deinitialise and 5.3, 6.7, 7.7, 8.7 and 8.7 us to
// destroy. The deinitialisation is timed once the save that the burst of
// changes left pending is written.
//
// The star, measured the same way in an earlier sitting (best of three runs
// at 10,000 devices, of two at 100,000), before and after the long record
// lists of a device were indexed, single-threaded / multithreaded:
//   devices          load  connect  initialise  save  changed  deinitialise  destruction  memory
//   10,000  before    426    4817       17        71     243         36            86      6.03
//                     415    3999       97        85     250        131           117      6.51
//           after     419     151       18        84     234         16            79      6.05
//                     457     200       95        84     249        139           111      6.62
//   100,000 before   neither mode had finished connecting after 1,450 s (one run each)
//           after    4227    1697      228       995    4074        335          1602      6.07
//                    4458    2760     1009      1460    3259       1807          1732      6.53
// The memory of the star is about 1 KiB per device above the ring's: it has
// two connections for each device where the ring has one.
//
// "removal" renames the initialised ring's devices one by one, then removes
// them one by one, both in the order of the file. Before, every rename and
// every removal rebuilt the proxies' name index, and every removal searched
// every loop link; measured the same way (ms, one run each, the "before"
// figures of 10,000 devices on a loaded machine):
//   devices            single-threaded            multithreaded
//                      rename     removal         rename     removal
//   10,000   before     57,485     41,016              --     13,398*
//            after         105        183             160        508
//   100,000  after        1450       2160            1724       5937
// * removal without renaming first
//
// Every phase is meant to grow linearly with N: ten times the devices may
// take at most about twelve times as long.
//
// Counted in instructions instead (callgrind, Release, one run each), the
// work grows from 10,000 to 100,000 devices 10.0 times for the ring and the
// star single-threaded and 9.8 times multithreaded, and phase by phase
// (the main thread's share where threads run) load 10.2 / 10.1 / 10.3,
// connect 10.0 / 9.9 / 10.3, initialise 9.8 / 10.0 / 10.0, save 10.1 /
// 10.1 / 10.0, deinitialise 10.0 / 10.0 / 8.3, destruction 10.0 / 10.0 /
// 9.9 (ring / star / multithreaded ring). What the clock shows beyond ten
// times is memory: at 100,000 devices the half gigabyte of small blocks
// misses the caches, in the allocator above all, and runs side by side
// differ by more than a quarter on a machine with other work.
// Best of seven runs at 10,000 and of five at 100,000, on a quiet machine in
// one sitting (ms, single-threaded / multithreaded / star):
//   10,000    350  75  11  41  55  14  73 / 359  98  99  56  66 133   89 /
//             401 138  13  70  74  13  71
//   100,000  2996 787 148 463 587 182 923 / 2592 1055 771 576 702 1073 1079 /
//            2728 1545 153 951 993 175 1019
// growth 8.6 10.5 13.5 11.3 10.7 13.0 12.6 / 7.2 10.8 7.8 10.3 10.6 8.1 12.1
// / 6.8 11.2 11.8 13.6 13.4 13.5 14.4: past twelve times in the initialise,
// deinitialise and destruction of the ring and the save and shutdown of the
// star. Per device the cost steps up once, between 30,000 and 100,000
// devices, and then stays: best of 5, 7, 3, 5 and 2 runs of the ring at
// 3,000, 10,000, 30,000, 100,000 and 200,000 devices took 1.3, 1.1, 1.2,
// 1.5 and 1.5 us per device to initialise, 1.0, 1.4, 1.6, 1.8 and 1.7 to
// deinitialise, and 3.3, 7.3, 7.6, 9.2 and 9.4 to destroy.
//
// Registering a device used to grow its table of signals twice, and each
// old table stayed behind as a hole: after the load of 100,000 devices
// glibc's malloc_info counted 186,670 free blocks between the live ones in
// its unsorted list, and 6,663 once the last signal was connected first.
// Before and after, one build run by turns, best of seven runs at 10,000
// devices and of five at 100,000 (ms, ring single-threaded / star / ring
// multithreaded):
//   10,000  before  208  68  11  31  46  12  66 / 253 141 12 47 57 15 95 /
//                   218  91  86  46  58  91  86
//           after   208  71   8  30  42  11  67 / 249 144 11 49 76 13 96 /
//                   205  91  84  44  55 144  83
//   100,000 before 2284 805 130 374 470 197 844 / 2467 1615 150 611 766 174
//                  1010 / 2318 1113 687 468 596 1089 1053
//           after  2192 768 107 322 415 119 871 / 2411 1604 132 537 598 127
//                  1047 / 2181 1097 660 492 561 948 1056
// The destruction stays where it was: it is glibc freeing half a gigabyte
// of small blocks, and it still grows 12.7 to 13.0 times.
//
// "families" runs N devices of one family that share a table of their own
// through the same phases, with two seconds of running in place of the
// burst of changes ("run": the processor time of all threads meanwhile):
// runtime variables in pairs, one sender and one receiver a variable
// ("variable pairs"), and all on one variable in its three roles ("one
// variable"); stored variables that keep their values in one INI file
// ("stored values"); timers that tick once a second ("timers"); routers of
// 1,000 lines, each line polling a Modbus master ("routers"); Modbus masters
// read by 100 registers each ("modbus registers"); CAN interfaces with 100
// CANopen nodes each ("can nodes", single-threaded only: multithreaded, each
// interface would have a thread of its own). One row a process again:
//   bench_config -devices 100000 "families:variable pairs:single-threaded"
// Under valgrind --tool=callgrind each phase is counted in a file of its own.
//
// Before and after each device of these families cost a constant to load,
// start, stop and destroy, both builds Release; at 10,000 devices the two
// builds by turns, row by row; at 100,000 one run each, the rows of the
// build before first, then those after. All nice'd on a machine shared
// with other work, at the load average in the last column, read as each
// row ended. Microseconds per device; "chgd" is the save
// of a file changed on disk, "t/o" a deinitialisation that timed out, and
// "did not end" a row killed after 150 s or stopped by the test function's
// time-out of 300 s:
//   family                   N      build   load   conn   init   save   chgd    run deinit  destr  load avg
//   variable pairs, single   10k   before   40.1    1.4    2.5    4.1    4.9    1.5    1.4  353.1  2.09
//   variable pairs, single   10k   after    23.3    0.9    2.5    3.0    3.8    0.9    2.2    9.6  0.62
//   variable pairs, single   100k  before -- (did not end)  16.50
//   variable pairs, single   100k  after    60.7    2.0    5.4    5.5    4.4    0.4    2.0    9.2  9.17
//   variable pairs, multi    10k   before   35.1    4.3   14.4    6.0    5.6    1.2   16.2  308.1  2.31
//   variable pairs, multi    10k   after    36.7    4.0   17.7   11.5    6.8    1.3   14.3    7.6  2.09
//   variable pairs, multi    100k  before -- (did not end)  21.20
//   variable pairs, multi    100k  after    39.5    5.7   16.3    8.0    8.3    0.3   16.1   11.3  8.76
//   one variable, single     10k   before   27.0    1.2    2.5    3.4    4.5    1.2    5.8    7.4  2.28
//   one variable, single     10k   after    33.6    1.0    2.2    3.0    4.0    1.1    1.7    6.0  2.31
//   one variable, single     100k  before  184.6    9.5   20.2   13.0   17.0    0.5  329.6   10.0  19.97
//   one variable, single     100k  after    37.5    1.2    2.9    4.1    4.7    0.3    2.7    8.2  8.41
//   one variable, multi      10k   before   25.9    4.1   13.8    8.4    5.8    1.2   24.5    7.1  2.42
//   one variable, multi      10k   after    39.2    2.9   19.1    5.2    5.4    1.1   14.7    7.5  2.28
//   one variable, multi      100k  before  158.9   34.0   53.2   67.8   23.3    0.6   68.1   91.0  21.30 t/o
//   one variable, multi      100k  after    39.9    4.1   18.4    6.9    7.2    0.4   14.9   10.2  8.10
//   stored values, single    10k   before -- (did not end)  17.71
//   stored values, single    10k   after    32.1    1.2    3.8    9.2    9.0    1.4    6.6    7.5  2.42
//   stored values, single    100k  before -- (did not end)  6.58
//   stored values, single    100k  after    62.7    1.9    4.1   15.4   14.7    0.4    7.5   12.0  8.19
//   stored values, multi     10k   before  122.9   20.8   33.0  212.7   21.0   82.3  707.0  426.1  16.29 t/o
//   stored values, multi     10k   after   120.7   19.4   56.5   93.4   54.1    3.8   29.3   26.4  16.92
//   stored values, multi     100k  before   40.6    7.2   14.3   29.9   11.9   20.4   72.6   49.4  5.90 t/o
//   stored values, multi     100k  after   115.9   12.8   22.6   36.2   27.2    0.7   27.5   15.5  9.40
//   timers, single           10k   before   42.6    1.8    6.7   17.7   21.5   33.0    6.5   29.5  15.64
//   timers, single           10k   after    95.9    1.7    9.7   16.1   15.2    3.9    6.1   14.4  15.87
//   timers, single           100k  before   37.8    1.4    4.4    5.2    4.8  147.3   28.4    9.2  4.78
//   timers, single           100k  after    83.2    1.7    9.0   13.7    6.0    2.6    2.7   10.0  10.20
//   timers, multi            10k   before   80.6    7.4   43.0   25.1   24.8   22.1   19.4   12.2  15.43
//   timers, multi            10k   after    34.8   12.7   27.2   24.4   15.4    5.7   21.2   16.4  15.43
//   timers, multi            100k  before   27.4    4.2   16.6    8.0   13.8   20.3   72.8  216.9  4.63 t/o
//   timers, multi            100k  after    68.2    4.3   26.1   13.8   12.5    2.8   16.3   11.8  10.23
//   routers, single          10k   before   96.6   19.8 6158.2   32.4   41.0    3.6    4.8   57.5  15.44
//   routers, single          10k   after    68.1   17.6  106.3   14.3   27.9    3.1    2.6   33.7  15.15
//   routers, single          100k  before -- (did not end)  7.88
//   routers, single          100k  after    91.2   14.7   96.7   26.4   20.8    1.2    2.1   18.1  10.73
//   routers, multi           10k   before  128.8   66.7 5436.6   54.2   73.6    5.3   28.7   28.5  15.80
//   routers, multi           10k   after   168.8   86.6  262.4   69.1   51.1    7.3   21.8   22.2  15.67
//   routers, multi           100k  before -- (did not end)  13.47
//   routers, multi           100k  after    84.9   28.7  332.6   20.9   28.8    1.1   12.7   29.2  10.04
//   modbus registers, single 10k   before  166.1   15.7    6.3   19.7   14.5    3.0    5.1   44.1  15.68
//   modbus registers, single 10k   after   156.4   35.4   14.5   26.5   22.6    4.0    6.2   69.5  15.74
//   modbus registers, single 100k  before   73.7   16.4   10.2   25.0   25.3    0.6    2.0   20.6  13.90
//   modbus registers, single 100k  after    68.4   14.5    8.8   18.6   19.4    0.4    1.6   15.1  9.00
//   modbus registers, multi  10k   before  126.9   61.1   24.5   47.1   37.4    3.9   20.7   29.2  15.47
//   modbus registers, multi  10k   after   178.9   44.7   52.1   49.5   48.9    4.9   18.0   49.2  15.43
//   modbus registers, multi  100k  before   90.3   32.2   26.9   23.5   18.7    1.8   20.8   22.2  13.83
//   modbus registers, multi  100k  after    37.6   16.5   18.8   14.4   16.7    0.2   13.1   24.2  7.11
//   can nodes, single        10k   before  303.5  122.3   73.4   70.1   71.3    3.9   17.9   40.1  15.31
//   can nodes, single        10k   after   218.8  109.0   83.2   51.2   18.9    4.0    9.2   37.7  15.26
//   can nodes, single        100k  before -- (did not end)  9.41
//   can nodes, single        100k  after    47.1   29.2   19.0   12.6   24.7    5.1    7.4   25.6  5.75
// Before, the destruction of runtime variables walked every variable's
// list for each device, a router's initialisation listed every line for
// each connection to one of them, a thread of timers walked them all for
// each tick, start and stop of one, and each stored value saved at the exit
// read and wrote the whole file. quarn-run over 10,000 pairs of runtime
// variables (20,000 devices), from the last "deinitialised" line to the end
// of the program: 151.9 s before (load 22), 0.25 s after (load 15).
// Counted in instructions (callgrind, single-threaded, one run each), each
// phase of variable pairs, stored values, timers, Modbus registers and CAN
// nodes grows 3.8 to 4.3 times from 5,000 to 20,000 devices (the two
// seconds of running aside, which are time, not work), and of the routers
// 4.08, 4.03 and 3.93 times to load, initialise and save (the run of 20,000
// reached the test function's time-out under callgrind after the save).
// What the clock shows beyond that is the load of the machine and memory.
// 5,000 timers, before and after, in instructions: the load the same, the
// initialisation 0.95 times, the two seconds of running 0.06 times, the
// deinitialisation 0.51 times; the clock's differences in their load are
// the machine's. These figures were taken before a load connected in the
// order of the save (below).
//
// A load connects the devices in the order the save writes their entries
// (by type, then by lower-cased name), so that a hand-written file runs at
// its first load as it runs after its rewrite. The ring is written in the
// order of its numbers (d0, d1, d2, ...), which is not that order (d0, d1,
// d10, d100, ...); with QUARN_BENCH_SORTED set it is written in the saved
// order, as every file the system wrote is. A file in the saved order is
// connected entry by entry as it is read. Any other file (the ring in its
// numbers' order, the star, whose devices connect into the last one) is
// read whole and then connected in the saved order, and pays for it in the
// caches: what a connection names has left them by the time it is made.
// The build before the ordered connection (f75f4fc) and this one, Release,
// by turns on a quiet machine, best of three runs (connect, ms):
//                              10,000            100,000
//                           before  after     before  after
//   ring, numbers' order        62     88        790   1062
//   ring, saved order           70     78        810    913
//   star                       132    173       1631   2270
//   ring, multithreaded         87    106        974   1408
// The two ways of connecting a file in the saved order in one build, by
// turns, five runs each at 100,000 devices: each entry read and connected
// at once 804 to 851 ms, this way (which first makes sure the file is in
// that order) 842 to 905 ms; in the runs that found the machine slower,
// 1221 to 1237 against 1208 to 1314. Counted in instructions
// (callgrind, 10,000 devices), the connection of the ring in the saved
// order takes 460 million against 412 million before: 18 million to find
// the saved order, 10 million to make sure the file follows it.
//
// A load now takes a file's entries in the saved order for every step: it
// sorts them before it makes the devices, so the ring in its numbers' order
// is registered, and then connected entry by entry, as the ring in the saved
// order is, and a load into a manager without devices need not find that
// order again to connect. Counted in instructions (callgrind, Release, one
// run each, 10,000 devices, single-threaded ring), the load and connect
// phase, against f75f4fc (its parseYamlConfig, which has no phase marks)
// and the build before this change:
//                        f75f4fc   before    after
//   ring, numbers' order  1146 M    1222 M   1228 M
//   ring, saved order     1146 M    1221 M   1215 M
// (after: parsing 457 / 444 M, of which 27 M sort the ring in its numbers'
// order; connecting 442 M either way). Every other phase stays within 1 %
// of the build before. A hand-written file's first run thus costs 1.01
// times its rewrite's. What stays above f75f4fc is the reading of the
// document (382 M then) and the connection plan (412 M then).
//
// The load then let the file's tree go before it made the devices (read
// again only for an entry kept as written), let each entry's settings go
// once its device was made, noted where an entry's parameters stand as it
// read them, and walked an entry's keys and the tree's nodes at less cost.
// Counted the same way (callgrind, Release, one run each, 10,000 devices,
// single-threaded ring, parseYamlConfig and what it calls, initialisation
// included), against f75f4fc and the build before:
//                        f75f4fc   before    after
//   ring, saved order     1146 M    1311 M   1248 M   (1.089 times f75f4fc)
//   ring, numbers' order  1146 M    1324 M   1260 M   (1.099 times f75f4fc)
//   of which reading      382 M     476 M    421 M   (saved order)
//            connecting   412 M     478 M    476 M
// (f75f4fc's reading is its parseDocument and its connecting its calls of
// connectDevice; reading the text into the tree, 318 M, is alike in all
// three.) What stays above f75f4fc in the reading is the check of keys
// given twice and of keys no entry has, the places of the parameters and
// the order of the save; in the connection, the check that both methods
// exist (30 M), the pairs a connection text names (11 M) and the plan of
// an entry's connections (15 M). A hand-written file's first run thus
// costs 1.01 times its rewrite's.
// The peak memory of 100,000 function devices (KiB per device; bench_config
// families, then quarn-run's peak resident size less that of an empty
// file), the build before and after, single-threaded / multithreaded:
//   bench_config  4.97 / 5.55  before    4.51 / 5.51  after
//   quarn-run     4.97 / 4.97  before    4.41 / 4.86  after (4.93 in a second run)
// (f75f4fc: quarn-run 9.73 / 9.80.)
// Per device from 100,000 to 200,000 devices, f75f4fc and after by turns,
// Release, best of two runs at a load average of 6 to 10 (us per device,
// load / connect):
//                            100,000                  200,000
//                       f75f4fc     after        f75f4fc     after
//   ring, single       26.9 / 7.7  28.4 / 11.3  27.0 / 8.8   30.0 / 9.9
//   ring, multi        31.3 / 11.0 27.9 / 14.4  39.1 / 18.8  34.4 / 15.0
//   star, single       30.3 / 16.1 27.9 / 22.9  30.3 / 22.1  32.0 / 27.5
// The ring in its numbers' order against the same ring in the saved order
// at 100,000 devices, after, load and initialisation: 5898 against 4480 ms
// (best of two; the saved order's two runs took 4480 and 6025 ms).
// The connection of a load then looked up whether a class has a
// connection's two methods once per class and signature rather than once
// per connection, kept one plan for every entry and checked each entry's
// texts in one pass. Counted the same way (callgrind, Release, one run
// each, single-threaded ring, parseYamlConfig with the initialisation, and
// of that the connection), f75f4fc, the build before and after:
//                                  f75f4fc       before         after
//   10,000,  saved order       1146 / 412 M  1248 / 476 M  1201 / 430 M
//   10,000,  numbers' order    1146 / 412 M  1260 / 478 M  1214 / 430 M
//   100,000, saved order      11738 / 4181 M      --      12253 / 4349 M
//   100,000, numbers' order   11741 / 4182 M      --      12407 / 4351 M
// (the whole 1.048 and 1.059 times f75f4fc at 10,000, 1.044 and 1.057 at
// 100,000). The connection stays 4 % above f75f4fc's: the check that both
// methods exist (its answers remembered, 3.5 M at 10,000), the texts' check
// of the order (4.6 M) and the pairs a connection text names (10 M).
//
// The reading of an entry then found its own keys in one walk over its
// pairs, which refuses a key given twice, notes where its parameters stand
// and whether it has other keys, so that neither "type", "params",
// "connections" and "enabled" are looked up again nor its keys walked a
// second time; each pair is taken from the compact tree once, and a
// parameter written as its device declares it is told declared without a
// comparison in any letter case. Counted in instructions (callgrind,
// Release, one run each, single-threaded ring; "read" is parseDocument,
// which reads the document and makes and registers the devices, "whole"
// parseYamlConfig with the initialisation; reading the text into the tree,
// 318 M at 10,000, is alike in all three), f75f4fc, the build before and
// after:
//                                   f75f4fc    before     after
//   10,000   saved order     read      385 M     421 M     391 M
//                            whole    1151 M    1248 M    1219 M
//            ConfigDocument::read       93 M     122 M      95 M
//   10,000   numbers' order  read      382 M       --      404 M
//                            whole    1146 M       --     1231 M
//   100,000  saved order     read     4027 M       --     4034 M
//                            whole   11804 M       --    12430 M
//   100,000  numbers' order  read     3980 M       --     4186 M
//                            whole   11738 M       --    12584 M
// (the build before was counted at 10,000 in the saved order only). In the
// numbers' order the read also sorts the entries into the saved order. What
// stays above f75f4fc in the read is the check of the declared parameters
// (9 M at 10,000), the places of the settings in their devices (6 M) and
// that order; the rest of the whole is the connection.
// By turns, f75f4fc and after, best of five at 10,000 and of two at
// 100,000, at a load average of 9 to 17 (ms, load / load and
// initialisation): 10,000 saved order 557 / 711 and 522 / 714, numbers'
// order 340 / 469 and 313 / 495; 100,000 saved order 3446 / 4444 and
// 3017 / 4303.
#include "benchsupport.h"
#include "manager/devicemanager.h"
#include "model/basedevice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

using namespace QuarnBench;

namespace {

int deviceCount = 10000;
const int burstSize = 1000;
const int runningMs = 2000;

/// The ring: each device feeds the next one.
QByteArray ringConfig()
{
    QByteArray text = "configVersion: 15\nautoGenerated: true\n";
    text.reserve(deviceCount * 100);
    QList<QPair<QByteArray, QByteArray> > entries;
    for (int i = 0; i < deviceCount; ++i) {
        const int sender = (i + deviceCount - 1) % deviceCount;
        entries.append({"d" + QByteArray::number(i), "d" + QByteArray::number(i) + ":\n  type: bench\n  params:\n    value: " + QByteArray::number(i)
                + "\n  connections:\n    this.input(double): d" + QByteArray::number(sender) + ".output(double)\n"});
    }
    if (qEnvironmentVariableIsSet("QUARN_BENCH_SORTED"))
        std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries)
        text += entry.second;
    return text;
}

/// The star: d0 feeds every device between it and the last one, and each of
/// those feeds the last one, so one device holds N-2 outgoing records and
/// one N-2 incoming ones.
QByteArray starConfig()
{
    const QByteArray sink = "d" + QByteArray::number(deviceCount - 1);
    QByteArray text = "configVersion: 15\nautoGenerated: true\n";
    text.reserve(deviceCount * 140);
    for (int i = 0; i < deviceCount; ++i) {
        text += "d" + QByteArray::number(i) + ":\n  type: bench\n  params:\n    value: " + QByteArray::number(i)
                + "\n";
        if (i == 0 || i == deviceCount - 1)
            continue;
        text += "  connections:\n    this.input(double): d0.output(double)\n    " + sink
                + ".input(double): this.output(double)\n";
    }
    return text;
}

/// Notes, beside the end of the load, what the burst of parameter changes
/// did to the file.
class TimedManager : public Timed<DeviceManager>
{
public:
    using Timed<DeviceManager>::Timed;
    /// The file's inode after the manager handled the last parameter change,
    /// and whether that change was written at once: one that was not leaves
    /// a save waiting for the next turn of the event loop. Watched during
    /// the burst only: every connection made also counts as a change.
    QString watchedPath;
    ino_t fileAfterLastChange = 0;
    bool lastChangeWritten = true;

protected:
    void onDeviceChanged(QString name) override
    {
        if (watchedPath.isEmpty()) {
            DeviceManager::onDeviceChanged(name);
            return;
        }
        const ino_t before = inodeOf(watchedPath);
        DeviceManager::onDeviceChanged(name);
        fileAfterLastChange = inodeOf(watchedPath);
        lastChangeWritten = fileAfterLastChange != before;
    }
};

/// Returns once every parameter change sent to the devices has reached the
/// manager and its save is written, so that the shutdown measured next does
/// not include it. A blocking call into each device thread returns after the
/// changes queued there have run and posted their news to the manager.
bool settleParameterChanges(TimedManager* manager)
{
    QHash<QThread*, BaseDevice*> oneDevicePerThread;
    for (const QString& name : manager->getDevices()) {
        if (BaseDevice* device = manager->getDevice(name))
            oneDevicePerThread.insert(device->thread(), device);
    }
    for (auto it = oneDevicePerThread.cbegin(); it != oneDevicePerThread.cend(); ++it) {
        if (it.key() != QThread::currentThread() && it.key()->isRunning())
            QMetaObject::invokeMethod(it.value(), [] {}, Qt::BlockingQueuedConnection);
    }
    QCoreApplication::sendPostedEvents(manager, QEvent::MetaCall);
    if (manager->lastChangeWritten)
        return true;
    return QTest::qWaitFor([manager] { return inodeOf(manager->watchedPath) != manager->fileAfterLastChange; },
                           60000);
}

/// The devices of one family, N in all, as a plant would hold them.
using FamilyConfig = QByteArray (*)(const QString& folder);

QByteArray familyHeader(int perDevice)
{
    QByteArray text = "configVersion: 15\nautoGenerated: true\n";
    text.reserve(deviceCount * perDevice);
    return text;
}

QByteArray number(int i)
{
    return QByteArray::number(i);
}

/// Runtime variables in pairs, one sender and one receiver of a variable
/// of their own.
QByteArray variablePairs(const QString&)
{
    QByteArray text = familyHeader(110);
    for (int i = 0; i < deviceCount; ++i)
        text += "v" + number(i) + ":\n  type: runtime_variable\n  params:\n    name: x" + number(i / 2)
                + "\n    direction: " + (i % 2 == 0 ? "SET" : "GET") + "\n";
    return text;
}

/// Runtime variables that all share one variable, in its three roles.
QByteArray oneVariable(const QString&)
{
    static const char* const roles[] = {"SET", "GET", "SET+GET"};
    QByteArray text = familyHeader(110);
    for (int i = 0; i < deviceCount; ++i)
        text += "v" + number(i) + ":\n  type: runtime_variable\n  params:\n    name: shared\n    direction: "
                + roles[i % 3] + "\n";
    return text;
}

/// Stored variables that keep their values in one INI file, loaded at
/// the start and saved at the exit; the file holds every value already.
QByteArray storedValues(const QString& folder)
{
    const QByteArray file = QDir(folder).filePath(QStringLiteral("stored.ini")).toUtf8();
    QByteArray values = "[General]\n";
    QByteArray text = familyHeader(200);
    for (int i = 0; i < deviceCount; ++i) {
        values += "s" + number(i) + "=" + number(i) + "\n";
        text += "s" + number(i) + ":\n  type: stored_variable\n  params:\n    configFile: " + file
                + "\n    variableName: s" + number(i) + "\n";
    }
    QFile ini(QString::fromUtf8(file));
    if (!ini.open(QIODevice::WriteOnly) || ini.write(values) != values.size())
        return QByteArray();
    return text;
}

/// Periodic timers, each ticking once a second.
QByteArray timers(const QString&)
{
    QByteArray text = familyHeader(60);
    for (int i = 0; i < deviceCount; ++i)
        text += "t" + number(i) + ":\n  type: timer\n  params:\n    period: 1000\n";
    return text;
}

/// Routers of 1,000 lines, each line polling a Modbus master.
QByteArray routedMasters(const QString&)
{
    const int lines = 1000;
    QByteArray text = familyHeader(300);
    for (int router = 0; router * (lines + 1) < deviceCount; ++router) {
        const int masters = qMin(lines, deviceCount - router * (lines + 1) - 1);
        const QByteArray name = "r" + number(router);
        text += name + ":\n  type: Router\n  params:\n    devicesNumber: " + number(qMax(masters, 1)) + "\n";
        for (int k = 1; k <= masters; ++k) {
            const QByteArray line = name + ".n" + number(k);
            text += "m" + number(router) + "_" + number(k) + ":\n  type: modbus\n  connections:\n    " + line
                    + "write(QByteArray): this.write(QByteArray)\n    this.read(QByteArray): " + line
                    + "output(QByteArray)\n    this.update(): " + line + "update()\n";
        }
    }
    return text;
}

/// Modbus masters, each read by 100 registers.
QByteArray masterRegisters(const QString&)
{
    const int registers = 100;
    QByteArray text = familyHeader(150);
    for (int i = 0; i < deviceCount; ++i) {
        const int master = i / (registers + 1);
        if (i % (registers + 1) == 0) {
            text += "m" + number(master) + ":\n  type: modbus\n";
            continue;
        }
        text += "g" + number(i) + ":\n  type: ModbusRegister\n  connections:\n    this.inputRawData(QByteArray): m"
                + number(master) + ".output(QByteArray)\n";
    }
    return text;
}

/// CAN interfaces, each with 100 CANopen nodes on its bus. No bus is
/// opened: the interfaces fail, the nodes run their timers regardless.
QByteArray canNodes(const QString&)
{
    const int nodes = 100;
    QByteArray text = familyHeader(300);
    for (int i = 0; i < deviceCount; ++i) {
        const QByteArray bus = "i" + number(i / (nodes + 1));
        if (i % (nodes + 1) == 0) {
            text += bus + ":\n  type: CanInterface\n  params:\n    interface: bench" + number(i) + "\n";
            continue;
        }
        text += "c" + number(i) + ":\n  type: CanDevice\n  params:\n    nodeId: " + number(i % (nodes + 1))
                + "\n  connections:\n    this.inputStandartFrame(QByteArray): " + bus
                + ".outputStandartFrame(QByteArray)\n    " + bus
                + ".writeStandartFrame(QByteArray): this.writeStandartFrame(QByteArray)\n";
    }
    return text;
}

/// Function devices, each choosing one of four of the table they share.
/// Before each device bound its own copy of the 22 rows to itself, after
/// the devices of the type share one table. Both builds Release, by turns,
/// single-threaded, at a load average of 20 (KiB per device; the load's
/// time in ms):
///   10,000    before  9.95  9.96   load 1435 1686
///             after   5.07  5.09   load  856  973
///   100,000   before  9.76  9.76   load 9611 13379
///             after   4.90  4.90   load 7455 6438
/// Counted in instructions at 10,000 (callgrind, one run each), the load
/// and connection take 726 million against 1,041 million before, the
/// destruction 153 against 346, the other phases the same. quarn-run on
/// the same file of 100,000, its peak resident size less that of a run of
/// an empty file, by turns, two runs each: 9.77 KiB per device before and
/// 4.90 after single-threaded, 9.77 and 4.91 multithreaded.
QByteArray functionDevices(const QString&)
{
    static const char* const functions[] = {"A+B", "A-B", "AxB", "A/B"};
    QByteArray text = familyHeader(60);
    for (int i = 0; i < deviceCount; ++i)
        text += "f" + number(i) + ":\n  type: function\n  params:\n    Function: " + functions[i % 4] + "\n";
    return text;
}

const struct
{
    const char* name;
    FamilyConfig config;
    bool bothModes;
} familyTable[] = {
    {"variable pairs", variablePairs, true},   {"one variable", oneVariable, true},
    {"stored values", storedValues, true},     {"timers", timers, true},
    {"routers", routedMasters, true},          {"modbus registers", masterRegisters, true},
    // Each interface has a thread of its own in the multithreaded mode.
    {"can nodes", canNodes, false},
    {"functions", functionDevices, true},
};

} // namespace

class BenchConfig : public QObject
{
    Q_OBJECT

private slots:
    void loadInitialiseSave_data();
    void loadInitialiseSave();
    void star_data();
    void star();
    void removal_data();
    void removal();
    void families_data();
    void families();
    void misspeltParameters();

private:
    /// `burst` sends the burst of parameter changes to the ring's devices.
    void run(bool multithreaded, const std::function<QByteArray(const QString&)>& config, const char* shape,
             bool burst);
};

void BenchConfig::loadInitialiseSave_data()
{
    threadingRows();
}

void BenchConfig::loadInitialiseSave()
{
    QFETCH(bool, multithreaded);
    run(multithreaded, [](const QString&) { return ringConfig(); }, "", true);
}

void BenchConfig::star_data()
{
    loadInitialiseSave_data();
}

void BenchConfig::star()
{
    QFETCH(bool, multithreaded);
    run(multithreaded, [](const QString&) { return starConfig(); }, "star, ", true);
}

void BenchConfig::removal_data()
{
    loadInitialiseSave_data();
}

/// Renames every device of the initialised ring, then removes them one by
/// one, both in the order of the file, as a host renaming or removing a
/// large selection does.
void BenchConfig::removal()
{
    QFETCH(bool, multithreaded);
    watchManagerMessages();
    QTemporaryDir dir;
    TimedManager manager(multithreaded);
    manager.registerDeviceType<BenchDevice>(QStringLiteral("bench"));
    QVERIFY(!initialiseFrom(manager, dir, QStringLiteral("bench.yml"), ringConfig()).isEmpty());

    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < deviceCount; ++i)
        QVERIFY(manager.renameDevice(QStringLiteral("d") + QString::number(i), QStringLiteral("e") + QString::number(i)));
    const double renameMs = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    for (int i = 0; i < deviceCount; ++i)
        manager.removeDevice(QStringLiteral("e") + QString::number(i));
    const double removalMs = double(clock.nsecsElapsed()) / 1e6;
    qInfo("removal, %s, %d devices: renamed one by one in %.0f ms, removed one by one in %.0f ms",
          multithreaded ? "multithreaded" : "single-threaded", deviceCount, renameMs, removalMs);
    QCOMPARE(manager.getDevices().size(), 0);
}

void BenchConfig::families_data()
{
    QTest::addColumn<bool>("multithreaded");
    QTest::addColumn<int>("family");
    for (int family = 0; family < int(std::size(familyTable)); ++family) {
        for (const bool multithreaded : {false, true}) {
            if (multithreaded && !familyTable[family].bothModes)
                continue;
            QTest::newRow(qPrintable(QStringLiteral("%1:%2").arg(QLatin1String(familyTable[family].name),
                                                                  multithreaded ? QStringLiteral("multithreaded")
                                                                                : QStringLiteral("single-threaded"))))
                << multithreaded << family;
        }
    }
}

/// Each family of devices that share a table of their own, N devices of
/// it, through the same phases as the ring.
void BenchConfig::families()
{
    QFETCH(bool, multithreaded);
    QFETCH(int, family);
    const QByteArray shape = QByteArray(familyTable[family].name) + ", ";
    run(multithreaded, familyTable[family].config, shape.constData(), false);
}

namespace {

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

/// One entry that names N parameters its device does not have: each is
/// reported with where it stands in the file, and the load must find each
/// place without walking the entry from its start again. Walked from its
/// start for each name, and walked once, by turns on one machine, one run
/// each (load, ms):
///                    10,000  20,000  40,000  80,000
///   from the start      403    2113    5110   23948
///   once                103     283     261     567
void BenchConfig::misspeltParameters()
{
    QTemporaryDir dir;
    QByteArray text = "configVersion: 15\nautoGenerated: true\nd:\n  type: bench\n  params:\n";
    text.reserve(deviceCount * 20);
    for (int i = 0; i < deviceCount; ++i)
        text += "    p" + number(i) + ": 1\n";
    const QString path = writeConfig(dir, QStringLiteral("bench.yml"), text);
    QVERIFY(!path.isEmpty());
    DeviceManager manager(false);
    manager.registerDeviceType<BenchDevice>(QStringLiteral("bench"));
    // The N warnings are the subject, not their printing.
    const QtMessageHandler previous = qInstallMessageHandler(dropMessage);
    QElapsedTimer clock;
    clock.start();
    const bool loaded = manager.parseYamlConfig(path);
    const double loadMs = double(clock.nsecsElapsed()) / 1e6;
    qInstallMessageHandler(previous);
    QVERIFY(loaded);
    qInfo("misspelt parameters, %d in one entry: loaded in %.0f ms", deviceCount, loadMs);
}

void BenchConfig::run(bool multithreaded, const std::function<QByteArray(const QString&)>& config,
                      const char* shape, bool burst)
{
    watchManagerMessages();

    QTemporaryDir dir;
    // Only the manager's memory is measured, not the generated text's.
    const QString path = writeConfig(dir, QStringLiteral("bench.yml"), config(dir.path()));
    QVERIFY(!path.isEmpty());
    const long peakBefore = peakKiB();

    auto* manager = new TimedManager(multithreaded);
    manager->registerDeviceType<BenchDevice>(QStringLiteral("bench"));
    qint64 initialisedAt = -1;
    connect(manager, &DeviceManager::initialised, this, [&initialisedAt] { initialisedAt = benchClock.nsecsElapsed(); });

    benchClock.start();
    markPhase("before");
    const qint64 loadStart = benchClock.nsecsElapsed();
    QVERIFY(manager->parseYamlConfig(path, 600000));
    QVERIFY(QTest::qWaitFor([&] { return initialisedAt >= 0; }, 600000));
    markPhase("initialise");
    QVERIFY(initialisingAt >= 0 && manager->lastRegisteredAt >= 0);
    const long peakAfterLoad = peakKiB();
    QCOMPARE(manager->getDevices().size(), deviceCount);

    QTest::qWait(0);
    const ino_t beforeSave = inodeOf(path);
    qint64 start = benchClock.nsecsElapsed();
    manager->saveYamlConfig();
    const double saveMs = ms(start, benchClock.nsecsElapsed());
    markPhase("save");
    QVERIFY(inodeOf(path) != beforeSave);
    QTest::qWait(0);

    // Changed behind the manager's back: the save reads the file again.
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("# changed by hand\n");
    }
    start = benchClock.nsecsElapsed();
    manager->saveYamlConfig();
    const double changedSaveMs = ms(start, benchClock.nsecsElapsed());
    markPhase("save of a changed file");
    QTest::qWait(0);

    manager->watchedPath = path;
    int rewrites = 0;
    if (!burst) {
        // The devices run on for two seconds, two ticks of the timers:
        // what a thread of many of them spends on running.
        const double processorBefore = processorMs();
        QTest::qWait(runningMs);
        const double runningProcessorMs = processorMs() - processorBefore;
        markPhase("running");
        const qint64 loadEnd = manager->lastRegisteredAt;
        start = benchClock.nsecsElapsed();
        const qint64 end = shutDown(manager);
        const QByteArray mode = shape + QByteArray(multithreaded ? "multithreaded" : "single-threaded");
        qInfo("%s, %d devices: load %.0f ms, connect %.0f ms, initialise %.0f ms, save %.0f ms, save of a file "
              "changed on disk %.0f ms, processor time while running %.0f ms, deinitialise %.0f ms, destruction "
              "%.0f ms%s; %.2f KiB per device",
              mode.constData(), deviceCount, ms(loadStart, loadEnd), ms(loadEnd, initialisingAt),
              ms(initialisingAt, initialisedAt), saveMs, changedSaveMs, runningProcessorMs,
              ms(start, deinitialisedAt), ms(deinitialisedAt, end),
              deinitialiseTimedOut ? " (the deinitialisation timed out)" : "",
              double(peakKiB() - peakBefore) / deviceCount);
        QVERIFY2(!deinitialiseTimedOut, "every device deinitialised in time");
        return;
    }
    ino_t last = inodeOf(path);
    start = benchClock.nsecsElapsed();
    for (int i = 0; i < burstSize; ++i) {
        manager->setDeviceParameter(QStringLiteral("d") + QString::number(i * 7 % deviceCount),
                                    QStringLiteral("value"), QString::number(-i));
        const ino_t now = inodeOf(path);
        rewrites += now != last;
        last = now;
    }
    const double burstCallsMs = ms(start, benchClock.nsecsElapsed());
    // A coalesced save still waiting writes once the event loop turns.
    if (QTest::qWaitFor([&] { return inodeOf(path) != last; }, 60000))
        ++rewrites;
    const double burstMs = ms(start, benchClock.nsecsElapsed());
    const long peakEnd = peakKiB();

    QVERIFY2(settleParameterChanges(manager), "the burst's last save is written");
    markPhase("burst of changes");

    const qint64 loadEnd = manager->lastRegisteredAt;
    start = benchClock.nsecsElapsed();
    const qint64 end = shutDown(manager);

    const QByteArray mode = shape + QByteArray(multithreaded ? "multithreaded" : "single-threaded");
    qInfo("%s, %d devices: load %.0f ms, connect %.0f ms, initialise %.0f ms (load + initialise %.0f ms)",
          mode.constData(),
          deviceCount, ms(loadStart, loadEnd), ms(loadEnd, initialisingAt),
          ms(initialisingAt, initialisedAt), ms(loadStart, initialisedAt));
    qInfo("%s, %d devices: save %.0f ms, save of a file changed on disk %.0f ms, deinitialise %.0f ms, "
          "destruction %.0f ms%s",
          mode.constData(), deviceCount, saveMs, changedSaveMs, ms(start, deinitialisedAt), ms(deinitialisedAt, end),
          deinitialiseTimedOut ? " (the deinitialisation timed out)" : "");
    qInfo("%s, %d devices: burst of %d changes: %d rewrites, %.0f ms in the calls, %.0f ms until written",
          mode.constData(), deviceCount, burstSize, rewrites, burstCallsMs, burstMs);
    qInfo("peak memory: %ld KiB before, %ld KiB after load, %ld KiB at the end; %.2f KiB per device", peakBefore,
          peakAfterLoad, peakEnd, double(peakEnd - peakBefore) / deviceCount);

    QVERIFY2(!deinitialiseTimedOut, "every device deinitialised in time");
    QVERIFY2(rewrites < burstSize / 10, "a burst of changes rewrites the file a few times only");
}

/// Takes "-devices N" out of the arguments, which QTest would refuse; the
/// environment's QUARN_BENCH_DEVICES is read first.
int main(int argc, char* argv[])
{
    deviceCount = deviceCountFromEnvironment(deviceCount);
    return exec<BenchConfig>(argc, argv,
                             {"-devices", "--devices", 2, "bench_config: -devices takes a number of at least 2",
                              deviceCount});
}

#include "bench_config.moc"
