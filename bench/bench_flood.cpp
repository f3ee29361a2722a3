// Strangers (peers without granted rights, plain sockets speaking the link
// protocol) press a host while an honest peer receives a value of the host's
// clock 20 times a second. Each trial reports, before, during and after the
// strangers' work, the values the honest peer received of those sent, how
// late the latest of them was, the process's peak and present memory, and
// the most all links held waiting for their peers (looked at every 0.1 s):
//   flood:             one stranger asks for 2,000 connections from the
//                      clock at once;
//   peersAtTheirBound: ten strangers each ask for 1,000 connections from the
//                      clock every 50 ms, then all leave at once;
//   lateComerAfterTwo, lateComerAfterTen, lateComerAfterThirty: two, ten
//                      or thirty strangers, each from an address of its own,
//                      each ask for 1,000 connections from the clock at
//                      once; half way
//                      through, one more links and does the same, and is to
//                      get its share of what they may hold together;
//   churn:             one stranger makes and breaks a connection from each
//                      of 1,000 devices in a loop, as fast as the host reads;
//   renames:           one stranger renames its one device back and forth,
//                      as fast as the host reads, on a host of 10,000 devices;
//   connectAndClose:   300 connections, ten at a time, each closed by the
//                      stranger as soon as it is made (a port scan or a
//                      health check); then a stranger joins and is to be
//                      served;
//   silentConnections: 120 connections that send nothing, 30 at a time, each
//                      held open for a second, on a host of 10,000 devices;
//                      then a stranger joins and is to be served;
//   slowReaders:       100 strangers, each from an address of its own
//                      (127.0.1.x), say their version and name, then take
//                      32 kB every half second of what a host of 10,000
//                      devices sends them, with a keep-alive query as often;
//                      the links the host ended are counted by reason, and
//                      when the first and the last ended is told;
//   slowReadersConnected: the same, each stranger asking for 20 connections
//                      from the clock as it joins;
//   relay:             in a cell whose host and honest peer share a key, a
//                      stranger without it links to both; it hands the
//                      honest peer the host's nonce, the host the honest
//                      peer's, and the honest peer the host's proof, then
//                      says it is the host, stays 8 s and leaves; the trial
//                      tells how long the host was without its link to the
//                      honest peer and the longest time between two values;
//   relayWithInjection: in a keyed cell, the host dials a stranger without
//                      the key under the honest peer's name (as when the
//                      stranger sends it the peer's announcement), and the
//                      stranger relays that whole link to the honest peer,
//                      which grants the host rights, byte for byte, so both
//                      proofs are genuine; the honest peer's values pass
//                      through it. Then it adds a rename of the honest
//                      peer's sink ("a query of its own") or changes every
//                      value it passes ("every value changed"), and keeps
//                      the host's end open once the honest peer's is gone.
//                      The trial tells whether the sink was renamed or any
//                      changed value shown, when the relayed link ended and
//                      how, how long the host was without its link to the
//                      honest peer and the longest time between two values;
//                      the honest peer's announcement reaches the host every
//                      second once the relayed link ended;
//   strangersHoldingData32, strangersHoldingData64: in a keyed cell, 32 or
//                      64 strangers without the key, each from an address
//                      of its own (127.0.1.x), send their version, a nonce
//                      and 15 frames of 1 MiB, and open their link again
//                      every 4.5 s (within the handshake's time-out);
//   oneAddressHoldsTheSlots: as many connections as the host lets be in
//                      their handshake at once (64 at 20,000 open files,
//                      32 at 1,024), all from 127.0.0.1, say nothing and
//                      are opened again every 4.5 s;
//   namedLinksFromOneAddress: 128 links from one address ("keyed" or
//                      "unkeyed" cell) say their version, a name and a
//                      keep-alive query, never that they are ready nor a
//                      nonce, and are opened again as soon as the host ends
//                      them;
//   descriptionsBeforeReady: one or 32 strangers ("one stranger",
//                      "thirty-two strangers"), each from an address of its own, say
//                      their version and a name, then describe new devices
//                      as fast as the host reads, and never say they are
//                      ready;
//   strangerEvery11s:  a stranger says its version, its name and that it is
//                      ready, and leaves a second later, every 11 s (three
//                      times at least), on a host of 50,000 devices in its
//                      device thread, whose kept descriptions are dropped
//                      10 s after the last welcome;
//   descriptionTexts:  one or 30 strangers ("one peer", "30 peers"), each
//                      from an address of its own (127.0.1.x), send the
//                      text of their device's description, 200 kB each
//                      time, as fast as the host reads;
//   linkWhileInitialising: the honest peer links to a host that initialises
//                      50,000 devices in its device thread.
// In the strangersHoldingData trials, oneAddressHoldsTheSlots,
// namedLinksFromOneAddress, descriptionsBeforeReady and relayWithInjection,
// a newcomer links every 2 s from 127.0.0.2 (proving its name when the cell
// has a key) and is served when the host counts it among its peers before
// the next one comes.
// The strangers read and discard what they are sent, in a thread of their
// own; the honest peer is a network device manager in a thread of its own.
// Every network device manager announces itself by multicast and broadcast,
// so the bench runs only in a private network namespace, one trial per
// process (the peak memory is the process's):
//   tests/network/netns-run.sh bench_flood [-seconds N] peersAtTheirBound
// N, 20 by default, is how long the strangers work. Every trial prints the
// load average as it starts and as it ends. To run the trials beside a
// parallel build, give the build as a shell command in QUARN_BENCH_BESIDE:
// the bench starts it in a process group of its own before the first trial
// and ends that group after the last; for example, with a build folder made
// beforehand by `cmake -S . -B /tmp/quarn-load`:
//   QUARN_BENCH_BESIDE='while :; do CCACHE_DISABLE=1 cmake --build
//   /tmp/quarn-load -j8 --clean-first; done' tests/network/netns-run.sh
//   bench_flood relayWithInjection
// (CCACHE_DISABLE, or the build is mostly a copy from the cache.)
//
// The first trial, as measured before it had the honest peer's lateness
// (2,000 queries, 147 kB):
// Release, an 8-core machine at a load average of about 30; one run each,
// side by side:
//                 peak memory   held   sent to the flooding   values reaching the other peer,
//                 before/during        peer in 10 s           per second during the flood (21 sent)
//   before        27 / 286 MB   2000   182 MB                 1 0 22 21 21 22 21 22 21 21
//   after         27 /  30 MB   1000    16 MB                 19 21 22 21 21 21 21 21 22 21
// Before, every connection made sent the grown description of the device
// to every peer; after, the peer holds at most the bound, the description
// goes out at most every 100 ms, and the 16 MB are the values of its 1,000
// connections. After the flooding peer left, its 2,000 records stayed on the
// device before; none stay after.
//
// All four trials, 20 s of the strangers' work, before and after: the
// strangers' queries counted and held to a rate before they are read, one
// bound on what all of them hold together, a connection asked for again
// kept as it is, the bridges on one signal sharing one event and one block
// per emission, and a rename notice going over the renamed device's
// connections only (Release, 8 cores shared with parallel builds, load
// average 17 to 21; one run each). Values received of those sent, the
// latest one's lateness, peak memory:
//                      during the strangers' work        after they left
//   flood      before  401 of 401,    11 ms,   30 MB     101 of 101,    2 ms
//              after   402 of 402,    36 ms,   30 MB     100 of 100,    1 ms
//   ten at     before  (QtTest's five-minute limit ended the trial)
//   their      after   369 of 370,   179 ms,  112 MB     102 of 101,   22 ms
//   bound              they held 1,999 connections together; their
//                      records were gone 44 ms after they left
//   churn      before    4 of 4,    1367 ms, 1276 MB       1 of 1,     17 ms
//                      (2,444 MB afterwards)
//              after   395 of 395,    36 ms,   56 MB     100 of 100,   13 ms
//                      180,000 queries a second; 0.9 MB sent to the
//                      stranger, 0.55 MB of it descriptions
//   renames    before  (QtTest's five-minute limit ended the trial)
//              after   142 of 142,  1704 ms,  187 MB      82 of 81,   575 ms
// "Of those sent": the clock ticks in the host's own thread, so a host that
// is kept busy sends fewer than 400. Before, churn kept the host's thread
// busy for good (4 values in 20 s) and the queries it had not read yet took
// gigabytes; ten strangers at their bound and renames stalled it for more
// than five minutes. What renames still cost: 196,000 notices a second,
// each now a few microseconds, are more than the host's thread can apply,
// and the link reads them as fast as they come.
//
// Renames before and after a link reads no more of its peer while 1,000 of
// the messages it handed over wait unapplied, and the three trials added
// after that, 20 s each, quiet and beside 16 busy loops ("loaded");
// RelWithDebInfo, 8 cores shared with parallel builds, load average 7 to 16
// before the busy loops; one run each. Values received of those sent, the
// latest one's lateness, peak memory:
//                             during the strangers' work     after they left
//   renames    before quiet   316 of 318,   139 ms, 245 MB    64 of 62,  153 ms
//                     loaded  125 of 126,   646 ms, 148 MB    42 of 43,  336 ms
//              after  quiet   403 of 402,    26 ms,  77 MB   101 of 101,  16 ms
//                     loaded  394 of 393,   130 ms,  77 MB   100 of 100,  17 ms
//                     the stranger sent 406,000 notices a second before,
//                     180,000 after (64,000 loaded): TCP holds it to the
//                     pace of the host's thread
//   connect    after  quiet   401 of 401,    20 ms,  29 MB   101 of 101,   4 ms
//   and close         loaded  383 of 383,   123 ms,  30 MB   102 of 102,  14 ms
//                     none refused; the new stranger was served in 32 ms
//                     (58 ms loaded)
//   silent     after  quiet   402 of 402,     6 ms,  74 MB   101 of 100,  15 ms
//   connec-           loaded  399 of 399,    43 ms,  73 MB   102 of 101,  11 ms
//   tions             none refused; the new stranger was served in 83 ms
//                     (144 ms loaded)
//   slow       after  quiet   218 of 218,  2576 ms, 213 MB    93 of 93,   35 ms
//   readers           loaded  266 of 266,  2307 ms, 215 MB    69 of 69,   16 ms
//                     the host ended none of them: each took about 50 kB a
//                     second, steadily, and at most its 2.5 MB of
//                     descriptions waited for it
//
// Slow readers before and after a welcome is made once and shared: every
// local device's description and state go to each peer as one run that all
// links share, made afresh only for the devices that changed since the last
// welcome, each description encoded once for all links, and a lost peer's
// connections found from the devices' records alone. 20 s each, quiet and
// beside 16 busy loops, side by side (RelWithDebInfo, 8 cores shared with
// parallel builds, load average 6 to 11 before the busy loops; one run
// each). Values received of those sent, the latest one's lateness, peak
// memory:
//                             during the strangers' work     after they left
//   slow       before quiet   229 of 229,  2275 ms, 211 MB    91 of 91,   46 ms
//   readers           loaded  214 of 214,  2592 ms, 205 MB    69 of 69,   35 ms
//              after  quiet   396 of 396,   152 ms, 229 MB    95 of 95,    3 ms
//                     loaded  379 of 379,    84 ms, 233 MB    76 of 76,   61 ms
//                     the host ended none of them; they took 100 MB before
//                     and 126 MB after, as much as their pace allows
// Before, 100 peers that introduced themselves at once each had the host
// describe its 10,000 devices twice, about 60 ms of its thread per peer:
// a new description of each device for each peer (half of that allocating
// it, beside 100 link threads that encoded and freed them), so the clock
// did not tick for seconds. Now the 200 welcomes cost the host's thread
// about 60 ms together, most of it describing the devices once; the links
// carry the run out a batch at a time, as they carry out requests. The
// peak memory is a little higher: the descriptions are kept for the next
// welcome, and the links write all the welcomes out within the first
// seconds instead of over the whole trial.
//
// With all links bounded together as well (4,000 messages or 16 MB left
// unapplied) and the queries of peers without rights held together to
// 1,000 a second (4,000 at once), on top of the shared welcome; the same
// build and machine, load average 2 before, quiet and beside 16 busy loops
// (load average 14), one run each:
//                             during the strangers' work     after they left
//   slow readers      quiet   397 of 397,   121 ms, 234 MB    94 of 94,    1 ms
//                     loaded  395 of 395,    92 ms, 231 MB    84 of 84,   11 ms
//   ten at their      quiet   398 of 398,    27 ms,  42 MB   101 of 101,   1 ms
//   bound             loaded  396 of 397,    50 ms,  50 MB   103 of 102,  41 ms
//                     they held 1,999 connections together, as before
//   churn             quiet   401 of 401,    22 ms,  35 MB   101 of 101,   7 ms
//                     loaded  401 of 401,    27 ms,  35 MB   102 of 102,   7 ms
//
// A stranger that links late, before and after peers without rights share
// what they may hold together (RelWithDebInfo, 8 cores shared with parallel
// builds, load average 21 to 25; one run each, by turns). Values received
// of those sent and the latest one's lateness, while the first strangers
// asked and after the late one came:
//   after two  before  196 of 195, 63 ms;  199 of 199, 124 ms;  peak 35 MB
//                      the two held 999 and 1,000; the late one none
//              after   198 of 198, 127 ms; 196 of 196, 107 ms;  peak 39 MB
//                      the late one held 666 (a third of what the others
//                      and the honest peer's one left), the last of them
//                      made 149 ms after it linked; the two kept theirs,
//                      2,665 in all
//   after ten  before  198 of 198, 188 ms; 202 of 202,  44 ms;  peak 42 MB
//                      they held 0 to 670 each; the late one none
//              after   193 of 193, 145 ms; 197 of 197, 112 ms;  peak 49 MB
//                      the late one held 262, the last made 121 ms after it
//                      linked; the ten held 49 to 706 each, 2,929 in all
//                      (3,680 in another run): what a peer took while
//                      fewer held connections stays
//
// 100 slow readers, each from an address of its own, without and with 20
// connections each, once every link counts what waits for its peer in the
// bound on all links, its outbox held or not (Release, 8 cores shared with
// other work; "build": beside a sanitizer build and its suite, load average
// 8 to 11; "quiet": after it, load average 4 to 13 from other work; "busy":
// beside 8 busy loops, load average 5 to 7 before them). Values received of
// those sent and the latest one's lateness during the strangers' work, peak
// memory, the most all links held waiting for their peers, and the
// connections the strangers held at the end:
//                             values, late      peak    links   connections
//   no connections    build   397 of 397,  45 ms  201 MB   62 MB
//                     quiet   397 of 397,  93 ms  220 MB   76 MB
//                     quiet   402 of 402,  33 ms  204 MB   76 MB
//                     busy    394 of 394,  80 ms  204 MB   71 MB
//   20 connections    build   399 of 399,  80 ms  223 MB   96 MB   1,999
//   each              build   397 of 397,  91 ms  214 MB   95 MB   1,999
//                     quiet   384 of 384, 131 ms  186 MB   68 MB   1,020
//                     quiet   398 of 398,  87 ms  227 MB   95 MB   1,999
//                     busy    385 of 385, 154 ms  229 MB   98 MB   1,991
// The host ended no link in any run: each stranger took its 32 kB every
// half second, and all links together stayed below their 128 MiB. Of the
// 2,000 connections the strangers may hold together, those a stranger
// asked for after its "ready" but before the host had made its welcome
// were lost without a word (980 in one quiet run).
//
// The relay with injection, links from one address past their name,
// descriptions before "ready" and thirty peers at the shared total, once
// every frame of a keyed link is sealed and a link before its proof or its
// "ready" is judged in one place (RelWithDebInfo, 8 cores shared with other
// work: "quiet" at a load average of 9 to 13 from it, "build" beside an
// uncached `cmake --build -j4 --clean-first` of the project that the bench
// started with the trial (its first half minute mostly cleaning and
// generating), load average 9 to 16, "build+" beside the same build running
// since a minute before, load average 8 to 11; one run each, a process per
// row). Values received of those sent
// and the latest one's lateness during the strangers' work, peak memory, the
// most all links held, and the newcomers served of those that came (every
// 2 s), with the slowest:
//                           values, late       peak    links   newcomers
//   relay, a query  quiet   296 of 400,  44 ms  31 MB    0 MB   10 of 10, 109 ms
//   of its own      build   295 of 399,  41 ms  31 MB    0 MB   10 of 10, 105 ms
//                   build+  297 of 402,  41 ms  31 MB    0 MB   10 of 10, 104 ms
//   relay, every    quiet   296 of 400,  40 ms  31 MB    0 MB   10 of 10, 103 ms
//   value changed   build   296 of 399, 100 ms  31 MB    0 MB   10 of 10, 107 ms
//                   build+  298 of 401,  45 ms  31 MB    0 MB   10 of 10, 105 ms
//                   the sink was not renamed and no changed value shown; beta
//                   ended the relayed link with one warning (a frame without
//                   its seal) 101 to 108 ms after the stranger struck. The
//                   stranger kept alpha's end open, and alpha sent its values
//                   there until its 5 s silence time-out: no value reached
//                   beta for 5,199 to 5,334 ms, and about 104 were lost
//   128 named       quiet   382 of 382,  70 ms  39 MB    0 MB   10 of 10, 1234 ms
//   links, keyed    build   354 of 354, 117 ms  39 MB    0 MB   10 of 10, 1303 ms
//                   build+  398 of 398,  51 ms  39 MB    0 MB   10 of 10, 1194 ms
//                   30,195 to 57,720 connections in 20 s: 6,521 to 12,126 ended
//                   for a name before the proof, the rest refused while 16
//                   from that address were in their handshake
//   128 named       quiet   398 of 398,  78 ms  42 MB    0 MB    6 of 10, 1151 ms
//   links, unkeyed  quiet   401 of 401,  27 ms  41 MB    0 MB    9 of 10, 1137 ms
//                   quiet   399 of 399,  47 ms  41 MB    0 MB   10 of 10, 1223 ms
//                   build   392 of 392, 103 ms  40 MB    0 MB    8 of 10, 1223 ms
//                   build+  399 of 399,  69 ms  41 MB    0 MB    7 of 10, 1141 ms
//                   83,035 to 94,104 connections in 20 s, up to 243 ended
//                   silent, the rest refused at once; a newcomer served after
//                   1.1 s, or not within its 2 s, found the queue of
//                   connections the host had not accepted yet full and
//                   tried again a second later (the kernel counted 487
//                   overflows of that queue in the last run)
//   descriptions,   quiet   368 of 368,  45 ms 152 MB   64 MB   10 of 10, 251 ms
//   one stranger    build   383 of 383,  40 ms 152 MB   63 MB   10 of 10, 423 ms
//                   build+  393 of 393,  16 ms 152 MB   62 MB   10 of 10, 478 ms
//                   ended at its own 64 MiB after about 245,000 descriptions
//   descriptions,   quiet   330 of 330, 928 ms 324 MB  127 MB    9 of 9,  450 ms
//   32 strangers    quiet   320 of 320,1368 ms 324 MB  128 MB    9 of 9,  163 ms
//                   build   332 of 332,1399 ms 332 MB  127 MB   10 of 10, 219 ms
//                   build+  341 of 341, 507 ms 323 MB  128 MB   10 of 10, 493 ms
//                   30 links ended at the 128 MiB of all links, 2 at their
//                   own 64 MiB; 56 to 57 MB stayed resident once the allocator
//                   returned what was free. The lateness comes after the
//                   links end in bulk: each link's descriptions are freed in
//                   the host's thread as its remote manager goes (15 % of
//                   that thread's time in the profile), and the clock sent
//                   only 330 of 400 values
// Thirty and ten peers without rights at the shared total, each from an
// address of its own, and one more half way through; values while the first
// asked and after the late one came:
//   thirty   quiet  200 of 199,  90 ms; 199 of 199,  23 ms; peak 63 MB
//                   1,999 held together before and after; the late one held
//                   67, the last made 105 ms after it linked; the thirty
//                   then 35 to 68 each
//            build  200 of 199, 119 ms; 200 of 200,  76 ms; peak 66 MB
//                   the late one held 64 within 168 ms; the thirty 57 to 65
//            build+ 201 of 201,  27 ms; 201 of 201,  65 ms; peak 64 MB
//                   the late one held 64 within 113 ms; the thirty 64 to 65
//   ten      quiet  200 of 200,  82 ms; 202 of 202,  27 ms; peak 45 MB
//                   1,999 together; the late one 181 within 108 ms, the ten
//                   181 to 182 each
//            build  200 of 201,  29 ms; 202 of 201, 104 ms; peak 46 MB
//                   the late one 181 within 106 ms
//            build+ 201 of 200,  22 ms; 201 of 202,  21 ms; peak 45 MB
//                   the late one 181 within 104 ms
//
// 128 named links from one address before and after the host listens with
// the system's longest queue of connections not yet accepted (4,096 here)
// instead of Qt's 50 (RelWithDebInfo, 8 cores shared with other work, load
// average 9 to 13; by turns, two runs each). Newcomers served of those that
// came (every 2 s), the slowest, and the connections made in the 20 s:
//                   before                            after
//   keyed      9 of 10, 1,123 ms;  45,507     10 of 10, 249 ms;  87,582
//             10 of 10, 1,097 ms;  34,749     10 of 10, 220 ms; 129,588
//   unkeyed   10 of 10, 1,124 ms;  91,001     10 of 10, 262 ms; 121,033
//              9 of 10, 1,116 ms;  89,972     10 of 10, 230 ms; 121,531
// Before, 1 to 6 of each ten newcomers were served only after about 1.1 s
// or not within their 2 s: their first packet found the queue full and was
// sent again a second later. After, every newcomer was served within
// 0.27 s. The honest peer's latest value during the work was 16 to 142 ms
// late before, 33 to 98 ms after.
//
// 32 strangers describing devices before "ready", before and after a peer's
// descriptions are kept as they came (decoded when asked for, and counted
// at what they hold: the payload, the name and 256 bytes of bookkeeping)
// and a large peer's are freed by a worker, not the host's thread.
// RelWithDebInfo, by turns in one sitting, beside other helpers' builds and
// tests (load average 10 falling to 6); values received of those sent, the
// latest one's lateness, peak memory, the most all links held:
//   before   356 of 356,  343 ms, 320 MB, 126 MB
//            358 of 358, 1085 ms, 320 MB, 127 MB
//            347 of 347, 1392 ms, 323 MB, 128 MB
//   after    380 of 380,  447 ms, 197 MB, 126 MB
//            389 of 389,  221 ms, 199 MB, 128 MB
//            386 of 386,   25 ms, 198 MB, 125 MB
// Newcomers were served 10 of 10 times in the runs that told, and 55 to 56
// MB stayed resident once the allocator returned what was free, both ways.
// Measured alone (100,000 descriptions applied to one remote manager), a
// kept description held 1.9 times what was counted of it before (a bare
// one, 71 bytes of payload: 624 bytes against 327) and 3.1 times for a
// link of a chain (380 bytes: 1,946 against 636): decoded strings are
// UTF-16 with a header each, the connection records hold three strings and
// the qualified name, and each name was indexed three times. After: 1.14 and
// 1.07 times the payload and 256 bytes, within the count; deleting that
// remote manager took its thread 0.9 s and 2.6 s before, 64 and 46 ms after.

#include "benchsupport.h"
#include "linkpeer.h"
#include "manager/devicemanager.h"
#include "model/basedevice.h"
#include "model/deviceinfo.h"
#include "model/devicetypeinfo.h"
#include "network/linkauthenticator.h"
#include "network/linkbudget.h"
#include "network/linkseal.h"
#include "network/networkconnection.h"
#include "network/networkdevicemanager.h"
#include "network/remotedeviceconnectionblock.h"
#include "network/remotedevicemanager.h"
#include "network/threadedtcpserver.h"
#include "privatenetwork.h"

#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

using namespace QuarnBench;

namespace {

int seconds = 20;
constexpr int rateHz = 20;
constexpr int quietSeconds = 3;
constexpr int settleSeconds = 5;
constexpr int waitMs = 120000;

QByteArray frame(const QByteArray& message)
{
    QByteArray head(12, '\0');
    qToBigEndian<qint64>(12 + message.size(), head.data());
    qToBigEndian<quint32>(quint32(message.size()), head.data() + 8);
    return head + message;
}

long residentKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

/// What the honest peer received in one phase of a trial.
struct Phase
{
    int sent = 0;
    int received = 0;
    double worstLateMs = 0;
    long peakKiB = 0;
    long residentKiB = 0;
    /// The most all links held waiting for their peers, looked at as often
    /// as the phase samples.
    qint64 peakLinkBytes = 0;

    QString text() const
    {
        return QStringLiteral("%1 of %2 values, the latest %3 ms late; peak %4 MB, now %5 MB; links held at most "
                              "%6 MB")
            .arg(received)
            .arg(sent)
            .arg(worstLateMs, 0, 'f', 0)
            .arg(peakKiB / 1024)
            .arg(residentKiB / 1024)
            .arg(double(peakLinkBytes) / (1024 * 1024), 0, 'f', 1);
    }
};

/// Peers speaking the link protocol over plain sockets, all in a thread of
/// their own, reading what they are sent and keeping only its count.
class Strangers : public QObject
{
    Q_OBJECT
public:
    Strangers()
    {
        m_thread.start();
        moveToThread(&m_thread);
    }
    ~Strangers() override
    {
        run([this] {
            m_timer.reset();
            m_slowTimer.reset();
            m_reopenTimer.reset();
            m_openHolder = nullptr;
            m_relay.reset();
            m_trap.reset();
            m_sockets.clear();
            m_knocksLeft = 0;
            for (QTcpSocket* socket : findChildren<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly)) {
                socket->disconnect(this);
                delete socket;
            }
            moveToThread(QCoreApplication::instance()->thread());
        });
        m_thread.quit();
        m_thread.wait();
    }

    /// Runs `work` in the strangers' thread and waits for it.
    void run(const std::function<void()>& work)
    {
        QMetaObject::invokeMethod(this, work, Qt::BlockingQueuedConnection);
    }

    /// A stranger named `name` links from `from` to the manager listening
    /// on `port`, says its version and name, describes `devices` and says it
    /// is ready; with the cell's `key`, it proves its name as a manager
    /// would.
    /// Without `ready`, it says nothing after its descriptions.
    void join(const QByteArray& name, quint16 port, const QList<QByteArray>& descriptions = {},
              const QHostAddress& from = QHostAddress(QHostAddress::LocalHost), const QByteArray& key = {},
              bool ready = true)
    {
        run([=] {
            auto socket = std::make_unique<QTcpSocket>();
            QTcpSocket* raw = socket.get();
            raw->bind(from);
            QList<QByteArray> introduction{"Rname:" + name};
            for (const QByteArray& description : descriptions)
                introduction << "Rdevicechanged:" + description;
            if (ready)
                introduction << "Rstatus:ready";
            QByteArray hello = frame("V1");
            if (key.isEmpty()) {
                for (const QByteArray& message : qAsConst(introduction))
                    hello += frame(message);
            } else {
                // Under a key it says nothing but its handshake before its
                // proof, and seals everything after it.
                auto proving = std::make_shared<LinkAuthenticator>(
                    LinkAuthentication(key, QString::fromLatin1(name), true, QStringLiteral("alpha")));
                hello += frame(proving->nonceMessage());
                m_onMessage[raw] = [raw, proving, introduction](const QByteArray& message) {
                    QByteArray reply;
                    QString error;
                    if (!message.startsWith('A')
                        || proving->handle(message, &reply, &error) != LinkAuthenticator::Outcome::Reply)
                        return;
                    QByteArray proved = frame(reply);
                    LinkSeal seal(proving->sessionSecret(), true, LinkSeal::Channel::Stream);
                    for (const QByteArray& later : introduction) {
                        QByteArray sealed = frame(later);
                        seal.sealIn(sealed);
                        proved += sealed;
                    }
                    raw->write(proved);
                };
            }
            if (m_slowBytes > 0)
                raw->setReadBufferSize(m_slowBytes);
            else
                connect(raw, &QIODevice::readyRead, this, [this, raw] { count(raw); });
            connect(raw, &QIODevice::bytesWritten, this, [this, raw] { feed(raw); });
            raw->connectToHost(QHostAddress::LocalHost, port);
            raw->write(hello);
            m_sockets.push_back(std::move(socket));
            m_unread.append(QByteArray());
        });
    }

    /// Each stranger sends what `queries` makes for it, unless a megabyte
    /// of its own still waits to be sent.
    void send(const std::function<QByteArray(int stranger)>& queries)
    {
        run([=] { sendNow(queries); });
    }

    /// The same every `intervalMs`.
    void every(int intervalMs, const std::function<QByteArray(int stranger)>& queries)
    {
        run([=] {
            m_timer = std::make_unique<QTimer>();
            connect(m_timer.get(), &QTimer::timeout, this, [this, queries] { sendNow(queries); });
            m_timer->start(intervalMs);
        });
    }

    /// Every stranger sends what `next` makes as fast as the manager takes
    /// it.
    void stream(const std::function<QByteArray()>& next)
    {
        run([=] {
            m_next = next;
            for (const auto& socket : m_sockets)
                feed(socket.get());
        });
    }

    /// Strangers that join from now on take at most `bytes` of what they
    /// are sent every `intervalMs`, and send a keep-alive query as often.
    void readSlowly(qint64 bytes, int intervalMs)
    {
        run([=] {
            m_slowBytes = bytes;
            m_slowTimer = std::make_unique<QTimer>();
            connect(m_slowTimer.get(), &QTimer::timeout, this, [this] {
                ++m_keepAlive;
                for (const auto& socket : m_sockets) {
                    if (socket->state() == QAbstractSocket::ConnectedState && m_slowBytes > 0) {
                        count(socket.get(), m_slowBytes);
                        socket->write(frame("KQ" + QByteArray::number(m_keepAlive)));
                    }
                }
            });
            m_slowTimer->start(intervalMs);
        });
    }

    /// `count` plain connections to `port` that say nothing, `atOnce` at a
    /// time, each closed by the stranger `holdMs` after it was made.
    void knock(quint16 port, int count, int atOnce, int holdMs)
    {
        run([=] {
            m_knocksLeft = count;
            for (int i = 0; i < atOnce; ++i)
                knockOnce(port, holdMs);
        });
    }

    /// The strangers whose link is still up.
    int connected()
    {
        int up = 0;
        run([&] {
            for (const auto& socket : m_sockets)
                up += socket->state() == QAbstractSocket::ConnectedState;
        });
        return up;
    }

    /// A stranger without the key links to beta (listening on `betaPort`)
    /// as "alpha": it opens a link to alpha (on `alphaPort`) and says only
    /// its version; it hands beta alpha's nonce as its own, alpha beta's
    /// nonce, and beta the proof alpha gives over it, each message as it
    /// came; then it says alpha's name and that it is ready, and answers
    /// beta's keep-alives.
    void relay(quint16 alphaPort, quint16 betaPort)
    {
        run([=] {
            QTcpSocket* withAlpha = open(alphaPort);
            QTcpSocket* withBeta = open(betaPort);
            withAlpha->write(frame("V1"));
            m_onMessage[withAlpha] = [withBeta](const QByteArray& message) {
                if (message.startsWith("AN"))
                    withBeta->write(frame("V1") + frame(message));
                else if (message.startsWith("AP"))
                    withBeta->write(frame(message) + frame("Rname:alpha") + frame("Rstatus:ready"));
            };
            m_onMessage[withBeta] = [withAlpha, withBeta](const QByteArray& message) {
                if (message.startsWith("AN"))
                    withAlpha->write(frame(message));
                else if (message.startsWith("KQ"))
                    withBeta->write(frame("KR" + message.mid(2)));
            };
        });
    }

    /// A stranger without the key waits for a manager to dial it, on the
    /// port returned, and relays that whole link to the manager listening
    /// on `acceptorPort`, frame by frame and byte for byte, seals included.
    quint16 relayWhenDialled(quint16 acceptorPort)
    {
        quint16 trapPort = 0;
        run([&] {
            m_trap = std::make_unique<QTcpServer>();
            m_trap->listen(QHostAddress::LocalHost, 0);
            trapPort = m_trap->serverPort();
            connect(m_trap.get(), &QTcpServer::newConnection, this, [this, acceptorPort] {
                QTcpSocket* dialler = m_trap->nextPendingConnection();
                if (!dialler)
                    return;
                // It relays one link only.
                if (m_relay) {
                    ++dialsRefused;
                    dialler->abort();
                    dialler->deleteLater();
                    return;
                }
                m_relay = std::make_unique<LinkTest::Relay>();
                m_relay->change = [this](const QByteArray& message) {
                    const QByteArray changed = changedValue(message);
                    if (changed.isEmpty())
                        return message;
                    ++relayedValues;
                    return changeValues ? changed : message;
                };
                m_relay->start(dialler, acceptorPort);
            });
        });
        return trapPort;
    }

    /// Adds a frame of its own towards the manager the relay dialled.
    void injectThroughRelay(const QByteArray& message)
    {
        run([=] {
            if (m_relay)
                m_relay->inject(message);
        });
    }

    /// Whether both of the relay's connections are up.
    bool relayUp()
    {
        bool up = false;
        run([&] { up = m_relay && m_relay->isConnected(); });
        return up;
    }

    /// The values the relay passed on, and whether it turns each into
    /// valueAfterChange.
    std::atomic<int> relayedValues{0};
    /// Dials of the manager after the one it relays.
    std::atomic<int> dialsRefused{0};
    std::atomic<bool> changeValues{false};
    static constexpr double valueAfterChange = -666;

    /// `count` connections to `port`, from `from` or, when `spread`, each
    /// from the next address after it, each sending what `greetingOf` makes
    /// for it (when given) followed by `chunks` times `chunk`, and each
    /// closed and opened again every `reopenMs`, or, with 0, as soon as the
    /// host closes it. They read and drop what they are sent; the stream is
    /// written a piece at a time as the system takes it, so that what waits
    /// to be sent costs this process, whose memory is the host's figure,
    /// little. Once for the strangers.
    void holdOpen(quint16 port, int count, const QHostAddress& from, bool spread,
                  const std::function<QByteArray(int holder)>& greetingOf, const QByteArray& chunk, int chunks,
                  int reopenMs)
    {
        run([=] {
            for (int i = 0; i < count; ++i) {
                m_holders.push_back({spread ? QHostAddress(from.toIPv4Address() + quint32(i)) : from, nullptr, 0,
                                     greetingOf ? greetingOf(i) : QByteArray()});
            }
            constexpr int pieceSize = 16 * 1024;
            m_openHolder = [=](std::size_t index) {
                Holder& holder = m_holders[index];
                if (holder.socket) {
                    holder.socket->disconnect(this);
                    holder.socket->deleteLater();
                }
                auto* socket = new QTcpSocket(this);
                holder.socket = socket;
                holder.sent = 0;
                const qint64 length = holder.greeting.size() + qint64(chunk.size()) * chunks;
                auto feed = [=, &holder] {
                    const QByteArray& greeting = holder.greeting;
                    while (holder.sent < length && socket->bytesToWrite() < pieceSize) {
                        const qint64 at = holder.sent - greeting.size();
                        const QByteArray piece = at < 0 ? greeting.mid(int(holder.sent))
                                                        : chunk.mid(int(at % chunk.size()), pieceSize);
                        socket->write(piece);
                        holder.sent += piece.size();
                    }
                };
                connect(socket, &QAbstractSocket::connected, this, [this, feed] {
                    ++holdsOpened;
                    feed();
                });
                connect(socket, &QIODevice::bytesWritten, this, [this, feed](qint64 bytes) {
                    bytesOut += bytes;
                    feed();
                });
                connect(socket, &QIODevice::readyRead, this, [this, socket] { bytesIn += socket->readAll().size(); });
                connect(socket, &QAbstractSocket::disconnected, this, [this, index, reopenMs] {
                    ++holdsClosedByHost;
                    // Not from inside the closed socket's own signal.
                    if (reopenMs == 0) {
                        QMetaObject::invokeMethod(
                            this, [this, index] { if (m_openHolder) m_openHolder(index); }, Qt::QueuedConnection);
                    }
                });
                socket->bind(holder.from);
                socket->connectToHost(QHostAddress::LocalHost, port);
            };
            const auto reopenAll = [this] {
                for (std::size_t i = 0; i < m_holders.size(); ++i)
                    m_openHolder(i);
            };
            reopenAll();
            if (reopenMs > 0) {
                m_reopenTimer = std::make_unique<QTimer>();
                connect(m_reopenTimer.get(), &QTimer::timeout, this, reopenAll);
                m_reopenTimer->start(reopenMs);
            }
        });
    }

    /// The connections held open that are up now.
    int holdsUp()
    {
        int up = 0;
        run([&] {
            for (const Holder& holder : m_holders)
                up += holder.socket && holder.socket->state() == QAbstractSocket::ConnectedState;
        });
        return up;
    }

    /// Every stranger ends its link at once.
    void leave()
    {
        run([this] {
            m_timer.reset();
            m_slowTimer.reset();
            m_reopenTimer.reset();
            m_openHolder = nullptr;
            m_relay.reset();
            m_trap.reset();
            m_next = nullptr;
            for (const auto& socket : m_sockets)
                socket->abort();
            for (const Holder& holder : m_holders) {
                if (!holder.socket)
                    continue;
                holder.socket->disconnect(this);
                holder.socket->abort();
            }
        });
    }

    std::atomic<qint64> bytesIn{0};
    std::atomic<qint64> descriptionBytesIn{0};
    /// Of the plain connections: those ended, and those the host closed
    /// before the stranger did.
    std::atomic<int> knocksDone{0};
    std::atomic<int> closedByHost{0};
    /// Of the connections held open: those made, those the host closed,
    /// and the bytes the host took of what they sent.
    std::atomic<int> holdsOpened{0};
    std::atomic<int> holdsClosedByHost{0};
    std::atomic<qint64> bytesOut{0};

private:
    /// A message that carries one bridged double, with valueAfterChange in
    /// its place; empty for any other message.
    static QByteArray changedValue(const QByteArray& message)
    {
        if (message.size() < 8)
            return {};
        const double value = qFromBigEndian<double>(message.constData() + message.size() - 8);
        const QByteArray block = RemoteDeviceConnectionBlock::pack({value});
        if (!message.endsWith(block))
            return {};
        return message.left(message.size() - block.size()) + RemoteDeviceConnectionBlock::pack({valueAfterChange});
    }

    /// A stranger's socket, in the list, reading what it is sent.
    QTcpSocket* open(quint16 port)
    {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket* raw = socket.get();
        connect(raw, &QIODevice::readyRead, this, [this, raw] { count(raw); });
        raw->connectToHost(QHostAddress::LocalHost, port);
        m_sockets.push_back(std::move(socket));
        m_unread.append(QByteArray());
        return raw;
    }

    void knockOnce(quint16 port, int holdMs)
    {
        if (m_knocksLeft <= 0)
            return;
        --m_knocksLeft;
        auto* socket = new QTcpSocket(this);
        auto closing = std::make_shared<bool>(false);
        connect(socket, &QAbstractSocket::connected, this, [socket, holdMs, closing] {
            QTimer::singleShot(holdMs, socket, [socket, closing] {
                *closing = true;
                socket->close();
            });
        });
        connect(socket, &QAbstractSocket::stateChanged, this, [=](QAbstractSocket::SocketState state) {
            if (state != QAbstractSocket::UnconnectedState)
                return;
            closedByHost += !*closing;
            ++knocksDone;
            socket->deleteLater();
            knockOnce(port, holdMs);
        });
        socket->connectToHost(QHostAddress::LocalHost, port);
    }

    void sendNow(const std::function<QByteArray(int stranger)>& queries)
    {
        for (std::size_t i = 0; i < m_sockets.size(); ++i) {
            if (m_sockets[i]->bytesToWrite() < 1024 * 1024)
                m_sockets[i]->write(queries(int(i)));
        }
    }

    void feed(QTcpSocket* socket)
    {
        if (!m_next || socket->state() != QAbstractSocket::ConnectedState)
            return;
        while (socket->bytesToWrite() < 256 * 1024)
            socket->write(m_next());
    }

    void count(QTcpSocket* socket, qint64 atMost = -1)
    {
        std::size_t index = 0;
        while (index < m_sockets.size() && m_sockets[index].get() != socket)
            ++index;
        if (index == m_sockets.size())
            return;
        QByteArray& unread = m_unread[int(index)];
        const QByteArray bytes = atMost < 0 ? socket->readAll() : socket->read(atMost);
        bytesIn += bytes.size();
        unread += bytes;
        int at = 0;
        while (unread.size() - at >= 12) {
            const qint64 total = qFromBigEndian<qint64>(unread.constData() + at);
            if (total < 12 || unread.size() - at < total)
                break;
            if (QByteArray::fromRawData(unread.constData() + at + 12, 15) == "Rdevicechanged:")
                descriptionBytesIn += total;
            const auto handler = m_onMessage.constFind(socket);
            if (handler != m_onMessage.cend())
                handler.value()(unread.mid(at + 12, int(total) - 12));
            at += int(total);
        }
        unread.remove(0, at);
    }

    QThread m_thread;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    QList<QByteArray> m_unread;
    std::unique_ptr<QTimer> m_timer;
    std::function<QByteArray()> m_next;
    qint64 m_slowBytes = 0;
    std::unique_ptr<QTimer> m_slowTimer;
    int m_keepAlive = 0;
    int m_knocksLeft = 0;
    /// What a stranger does with each message it is sent, beyond counting.
    QHash<QTcpSocket*, std::function<void(const QByteArray&)>> m_onMessage;
    struct Holder
    {
        QHostAddress from;
        QTcpSocket* socket;
        qint64 sent;
        QByteArray greeting;
    };
    std::vector<Holder> m_holders;
    std::unique_ptr<QTcpServer> m_trap;
    std::unique_ptr<LinkTest::Relay> m_relay;
    std::function<void(std::size_t holder)> m_openHolder;
    std::unique_ptr<QTimer> m_reopenTimer;
};

/// How the host's further devices are when the honest peer links.
enum class Devices {
    /// In the host's thread, never initialised.
    Idle,
    /// In the host's device thread, initialised: each description is read
    /// there, as a loaded configuration's are.
    Running,
    /// In the host's device thread, initialising as the peer links.
    Initialising,
};

/// The host "alpha" with a clock ticking at 20 Hz and `extra` further
/// devices, and the honest peer "beta", a network device manager in a thread
/// of its own, receiving the clock's values; `settings`, when given, is the
/// "network.ini" of both, and each is a cell of its own where it names none.
class Cell
{
public:
    /// `dialVia`, when given, turns beta's port into the one alpha dials
    /// to link to it.
    explicit Cell(int extra, const QByteArray& settings = {}, Devices devices = Devices::Idle,
                  const std::function<quint16(quint16 betaPort)>& dialVia = {})
    {
        // The strangers answer no keep-alive.
        NetworkConnection::setKeepAliveInterval(600000);
        NetworkConnection::setBaseTimeout(600000);
        alpha.reset(networkManager<NetworkDeviceManager>(m_dir, QStringLiteral("alpha"), settingsOf("alpha", settings)).release());
        if (!alpha || !alpha->isStarted())
            return;
        alpha->registerDeviceType<Clock>(QStringLiteral("clock"));
        alpha->initialise();
        alpha->createDevice(QStringLiteral("clock"), QStringLiteral("clock"), true);
        for (int i = 0; i < extra; ++i)
            alpha->createDevice(QStringLiteral("clock"), QStringLiteral("d%1").arg(i), false);
        if (devices != Devices::Idle) {
            alpha->assignThreads();
            alpha->initialiseDevices(waitMs);
            if (devices == Devices::Running && !QTest::qWaitFor([this] { return alpha->isInitialised(); }, waitMs))
                return;
        }

        m_betaThread.start();
        m_betaContext.moveToThread(&m_betaThread);
        inBeta([this, &settings] {
            m_beta = networkManager<NetworkDeviceManager>(m_dir, QStringLiteral("beta"), settingsOf("beta", settings)).release();
            m_beta->registerDeviceType<Counter>(QStringLiteral("counter"));
            m_beta->initialise();
            m_beta->createDevice(QStringLiteral("counter"), QStringLiteral("sink"), true);
        });
        inBeta([this] { m_betaPort = m_beta->port(); });
        alpha->remoteDmFound(QStringLiteral("beta"), QHostAddress(QHostAddress::LocalHost),
                             dialVia ? dialVia(m_betaPort) : m_betaPort);
        if (!QTest::qWaitFor([this] { return linked(); }, waitMs))
            return;
        inBeta([this] {
            m_beta->connectDevices(QStringLiteral("clock@alpha"), QStringLiteral("sink"),
                                   QStringLiteral("output(double)"), QStringLiteral("input(double)"));
        });
        tickClock(m_ticks, qobject_cast<Clock*>(alpha->getDevice(QStringLiteral("clock"))), m_tick, rateHz);
        // A host that initialises sends its values once it is done.
        m_ready = devices == Devices::Initialising || QTest::qWaitFor([] { return Counter::received > 0; }, waitMs);
    }

    ~Cell()
    {
        m_ticks.stop();
        if (m_betaThread.isRunning()) {
            inBeta([this] {
                delete m_beta;
                m_betaContext.moveToThread(QCoreApplication::instance()->thread());
            });
            m_betaThread.quit();
            m_betaThread.wait();
        }
    }

    bool isReady() const { return m_ready; }
    quint16 betaPort() const { return m_betaPort; }

    /// Whether the host and the honest peer are linked to each other.
    bool linked()
    {
        bool atBeta = false;
        inBeta([&] { atBeta = m_beta->peers().contains(QStringLiteral("alpha")); });
        return atBeta && alpha->peers().contains(QStringLiteral("beta"));
    }

    /// Whether the honest peer has a device of that name.
    bool betaHas(const QString& device)
    {
        bool has = false;
        inBeta([&] { has = m_beta->deviceExists(device); });
        return has;
    }

    /// What the honest peer received while `until` was false, for at least
    /// `minimumMs`.
    Phase measure(int minimumMs, const std::function<bool()>& until = {})
    {
        Counter::received = 0;
        Counter::worstLateNs = 0;
        const int firstTick = m_tick;
        QElapsedTimer phase;
        phase.start();
        Phase measured;
        const auto lookAtLinks = [&measured] {
            measured.peakLinkBytes = qMax(measured.peakLinkBytes, LinkBudget::totalBytes());
        };
        lookAtLinks();
        while (phase.elapsed() < minimumMs || (until && !until() && phase.elapsed() < waitMs)) {
            QTest::qWait(100);
            lookAtLinks();
        }
        measured.sent = m_tick - firstTick;
        measured.received = Counter::received;
        measured.worstLateMs = double(Counter::worstLateNs) / 1e6;
        measured.peakKiB = peakKiB();
        measured.residentKiB = residentKiB();
        return measured;
    }

    /// The records on `device` naming devices of the strangers, whose names
    /// begin with "s".
    int recordsOfStrangers(const QString& device) const
    {
        int held = 0;
        for (const Connection& record : alpha->getDeviceInfo(device).outgoingConnections)
            held += record.deviceName.section(QLatin1Char('@'), 1).startsWith(QLatin1Char('s'));
        return held;
    }

    std::unique_ptr<NetworkDeviceManager> alpha;

private:
    static QByteArray settingsOf(const QByteArray& name, const QByteArray& settings)
    {
        return settings.isEmpty() || settings.contains("cellName=") ? settings
                                                                    : settings + "cellName=" + name + "\n";
    }

    void inBeta(const std::function<void()>& work)
    {
        QMetaObject::invokeMethod(&m_betaContext, work, Qt::BlockingQueuedConnection);
    }

    QTemporaryDir m_dir;
    QThread m_betaThread;
    QObject m_betaContext;
    NetworkDeviceManager* m_beta = nullptr;
    quint16 m_betaPort = 0;
    QTimer m_ticks;
    int m_tick = 0;
    bool m_ready = false;
};

/// Counts, while it lives, the links that ended with a warning, by the
/// reason they gave, its figures left out; the warnings themselves are not
/// passed on. A link the manager ends is told of twice, by the manager and
/// by the link with the same reason, and counted once.
class EndedLinks
{
public:
    EndedLinks()
    {
        // Each trial counts its own links, whatever ran before it.
        QMutexLocker lock(&s_mutex);
        s_reasons.clear();
        s_toldByManager.clear();
        s_endedAtMs.clear();
        s_previous = qInstallMessageHandler(&EndedLinks::handle);
    }
    ~EndedLinks() { qInstallMessageHandler(s_previous); }

    /// When the links ended, in ms of the bench's clock, in order.
    QList<qint64> endedAtMs() const
    {
        QMutexLocker lock(&s_mutex);
        return s_endedAtMs;
    }

    /// Prints the reasons, one line each, as ended by `who`.
    void report(const char* who = "the host") const
    {
        for (const QString& line : reasons())
            qInfo("  %s ended %s", who, qPrintable(line));
    }

    /// "N links: reason", most frequent first.
    QStringList reasons() const
    {
        QMutexLocker lock(&s_mutex);
        QList<QPair<int, QString>> byCount;
        for (auto reason = s_reasons.cbegin(); reason != s_reasons.cend(); ++reason)
            byCount.append(qMakePair(reason.value(), reason.key()));
        std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        QStringList lines;
        for (const auto& entry : byCount)
            lines << QStringLiteral("%1 links: %2").arg(entry.first).arg(entry.second);
        return lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        static const QLatin1String mark(" ended: ");
        const int at = text.indexOf(mark);
        if (type == QtWarningMsg && at >= 0) {
            const QString reason =
                text.mid(at + mark.size()).replace(QRegularExpression(QStringLiteral("\\d+")), QStringLiteral("N"));
            QMutexLocker lock(&s_mutex);
            // The link's own line ("Link to ... ended: ") follows the
            // manager's ("The link to ... is ended: ") where the manager
            // ends it through the link.
            const bool byManager = text.startsWith(QLatin1String("The link to "));
            if (!byManager && s_toldByManager.value(reason) > 0) {
                --s_toldByManager[reason];
                return;
            }
            if (byManager)
                ++s_toldByManager[reason];
            ++s_reasons[reason];
            s_endedAtMs.append(benchClock.elapsed());
            return;
        }
        s_previous(type, context, text);
    }

    static QMutex s_mutex;
    static QMap<QString, int> s_reasons;
    static QMap<QString, int> s_toldByManager;
    static QList<qint64> s_endedAtMs;
    static QtMessageHandler s_previous;
};
QMutex EndedLinks::s_mutex;
QMap<QString, int> EndedLinks::s_reasons;
QMap<QString, int> EndedLinks::s_toldByManager;
QList<qint64> EndedLinks::s_endedAtMs;
QtMessageHandler EndedLinks::s_previous = nullptr;

/// Qt Test prints at most 2,000 messages in a run: the library's debug
/// lines (one per connection made) would use them up before a trial printed
/// its figures. They are left out; every other message goes on to Qt Test.
QtMessageHandler testLog = nullptr;

void withoutDebugLines(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtDebugMsg)
        testLog(type, context, text);
}

/// A newcomer that links every two seconds from another address than the
/// strangers' (127.0.0.2), proving its name under `key` when there is one,
/// and is served when the host counts it among its peers before the next
/// one comes.
class Newcomers
{
public:
    Newcomers(NetworkDeviceManager& host, QByteArray key)
        : m_host(host)
        , m_key(std::move(key))
    {
    }

    /// Looked at as often as a phase samples.
    void look()
    {
        if (m_current && !m_served && m_host.peers().contains(QLatin1String(m_name))) {
            m_served = true;
            servedMs << m_since.elapsed();
        }
        if (m_current && m_since.elapsed() < intervalMs)
            return;
        m_current = std::make_unique<Strangers>();
        m_name = "n" + QByteArray::number(++tries);
        m_served = false;
        m_since.start();
        m_current->join(m_name, m_host.port(), {}, QHostAddress(QStringLiteral("127.0.0.2")), m_key);
    }

    /// The last one leaves.
    void stop() { m_current.reset(); }

    static constexpr int intervalMs = 2000;
    int tries = 0;
    /// How long each one served took, as sampled.
    QList<qint64> servedMs;

private:
    NetworkDeviceManager& m_host;
    const QByteArray m_key;
    std::unique_ptr<Strangers> m_current;
    QByteArray m_name;
    bool m_served = false;
    QElapsedTimer m_since;
};

/// The settings of a cell whose host and honest peer share a key.
const QByteArray cellKey("tulip");
const QByteArray keyedCell("cellName=flood\ncellKey=" + cellKey + "\n");

/// Links made from now on judge silence and handshakes as they would among
/// managers.
void defaultTimeouts()
{
    NetworkConnection::setKeepAliveInterval(NetworkConnection::defaultKeepAliveIntervalMs);
    NetworkConnection::setBaseTimeout(NetworkConnection::defaultBaseTimeoutMs);
}

/// The address stranger `i` links from, one of its own (127.0.1.1 and up):
/// one address may hold only a share of the handshakes.
QHostAddress addressOfStranger(int i)
{
    return QHostAddress(QHostAddress(QStringLiteral("127.0.1.1")).toIPv4Address() + quint32(i));
}

QByteArray connectionQueries(const QByteArray& word, const QByteArray& from, const QByteArray& stranger, int first,
                             int count)
{
    QByteArray queries;
    for (int i = first; i < first + count; ++i)
        queries += frame("Q" + word + "/" + from + "/y" + QByteArray::number(i) + "@" + stranger
                         + "/output(double)/input(double)");
    return queries;
}

/// The first three fields of /proc/loadavg.
QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "unknown";
    return file.readAll().split(' ').mid(0, 3).join(' ');
}

/// The shell command in QUARN_BENCH_BESIDE, run from the first trial to the
/// last in a session of its own, so that everything it started ends with
/// it: a parallel build beside the trials.
class CommandBeside
{
public:
    CommandBeside() = default;
    ~CommandBeside() { stop(); }

    void start()
    {
        const QString command = QString::fromLocal8Bit(qgetenv("QUARN_BENCH_BESIDE"));
        if (command.isEmpty())
            return;
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        // setsid runs the shell in place as the leader of a new process
        // group, whose number is its own.
        m_process.start(QStringLiteral("setsid"), {QStringLiteral("sh"), QStringLiteral("-c"), command});
        if (!m_process.waitForStarted()) {
            qWarning("bench_flood: could not start QUARN_BENCH_BESIDE: %s", qPrintable(m_process.errorString()));
            return;
        }
        m_group = pid_t(m_process.processId());
        qInfo("beside the trials: %s", qPrintable(command));
    }

    void stop()
    {
        if (m_group <= 0)
            return;
        ::kill(-m_group, SIGTERM);
        if (!m_process.waitForFinished(10000))
            ::kill(-m_group, SIGKILL);
        m_process.waitForFinished();
        m_group = 0;
    }

private:
    Q_DISABLE_COPY(CommandBeside)

    QProcess m_process;
    pid_t m_group = 0;
};

} // namespace

class BenchFlood : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testLog = qInstallMessageHandler(withoutDebugLines);
        if (!QuarnTest::inPrivateNetwork())
            QSKIP(qPrintable(QuarnTest::privateNetworkRequired()));
        benchClock.start();
        m_beside.start();
    }
    void init() { qInfo("load average: %s", loadAverage().constData()); }
    void cleanup() { qInfo("load average at the end: %s", loadAverage().constData()); }
    void cleanupTestCase() { m_beside.stop(); }
    void flood();
    void peersAtTheirBound();
    void lateComerAfterTwo() { lateComer(2); }
    void lateComerAfterTen() { lateComer(10); }
    void lateComerAfterThirty() { lateComer(30); }
    void churn();
    void renames();
    void connectAndClose();
    void silentConnections();
    void slowReaders() { readSlowly(0); }
    void slowReadersConnected() { readSlowly(20); }
    void relay();
    void relayWithInjection_data();
    void relayWithInjection();
    void strangersHoldingData32() { strangersHoldingData(32); }
    void strangersHoldingData64() { strangersHoldingData(64); }
    void oneAddressHoldsTheSlots();
    void namedLinksFromOneAddress_data();
    void namedLinksFromOneAddress();
    void descriptionsBeforeReady_data();
    void descriptionsBeforeReady();
    void strangerEvery11s();
    void descriptionTexts_data();
    void descriptionTexts();
    void linkWhileInitialising();

private:
    CommandBeside m_beside;

    /// Has `earlier` strangers ask for all the connections they may hold,
    /// then one more, and reports what each holds.
    void lateComer(int earlier);
    /// Has `count` strangers, each from an address of its own (127.0.1.x)
    /// and describing `descriptions` as its devices, send `chunk`
    /// (`perChunk` messages) as fast as a host of `devices` further devices
    /// reads, and reports what the honest peer received.
    void streamFromStrangers(const QString& trial, int devices, int count, const QList<QByteArray>& descriptions,
                             int perChunk, const std::function<QByteArray()>& chunk,
                             Devices hostDevices = Devices::Idle);
    /// Has `count` plain connections that say nothing, `atOnce` at a time,
    /// each held `holdMs`, press a host of `devices` further devices; then a
    /// stranger speaking the protocol joins, and is to be served.
    void knockOn(const QString& trial, int devices, int count, int atOnce, int holdMs);
    /// Has 100 strangers take what a host of 10,000 devices sends them
    /// slowly, each holding `connectionsEach` connections from its clock.
    void readSlowly(int connectionsEach);
    /// Has `count` strangers without the key, each from an address of its
    /// own, send their version, a nonce and 15 messages of 1 MiB.
    void strangersHoldingData(int count);
    /// Has `strangers` press the host for the trial's seconds while
    /// newcomers link, proving their names under `key` when there is one;
    /// reports what the honest peer received and how often
    /// the newcomers were served.
    void withNewcomers(const QString& trial, Cell& cell, const QByteArray& key, Strangers& strangers,
                       const Phase& quiet);
};

void BenchFlood::flood()
{
    // One stranger asks for 2,000 connections from the clock at once.
    Cell cell(0);
    QVERIFY(cell.isReady());
    const Phase quiet = cell.measure(quietSeconds * 1000);
    Strangers strangers;
    strangers.join("s0", cell.alpha->port());
    QVERIFY(QTest::qWaitFor([&] { return cell.alpha->peers().contains(QStringLiteral("s0")); }, waitMs));
    const QByteArray queries = connectionQueries("createconnection", "clock", "s0", 0, 2000);
    strangers.send([&queries](int) { return queries; });
    const Phase flooded = cell.measure(seconds * 1000);
    const int held = cell.recordsOfStrangers(QStringLiteral("clock"));
    strangers.leave();
    const Phase after = cell.measure(settleSeconds * 1000, [&] { return cell.recordsOfStrangers("clock") == 0; });
    qInfo("flood, 2000 queries at once: the stranger holds %d connections and was sent %lld bytes (%lld of them "
          "descriptions)",
          held, qint64(strangers.bytesIn), qint64(strangers.descriptionBytesIn));
    qInfo("  before: %s", qPrintable(quiet.text()));
    qInfo("  during: %s", qPrintable(flooded.text()));
    qInfo("  after it left: %s; records naming it left: %d", qPrintable(after.text()),
          cell.recordsOfStrangers(QStringLiteral("clock")));
}

void BenchFlood::peersAtTheirBound()
{
    // Ten strangers each ask for 1,000 connections from the clock every
    // 50 ms, then all leave at once.
    constexpr int strangerCount = 10;
    Cell cell(0);
    QVERIFY(cell.isReady());
    const Phase quiet = cell.measure(quietSeconds * 1000);
    Strangers strangers;
    for (int i = 0; i < strangerCount; ++i)
        strangers.join("s" + QByteArray::number(i), cell.alpha->port());
    QVERIFY(QTest::qWaitFor([&] { return cell.alpha->peers().size() == strangerCount + 1; }, waitMs));
    std::vector<QByteArray> queries;
    for (int i = 0; i < strangerCount; ++i)
        queries.push_back(connectionQueries("createconnection", "clock", "s" + QByteArray::number(i), 0,
                                            NetworkDeviceManager::maxConnectionsOfAPeer));
    strangers.send([&queries](int stranger) { return queries.at(std::size_t(stranger)); });
    const Phase flooded = cell.measure(seconds * 1000);
    const int held = cell.recordsOfStrangers(QStringLiteral("clock"));
    QElapsedTimer leaving;
    leaving.start();
    strangers.leave();
    QVERIFY(QTest::qWaitFor([&] { return cell.recordsOfStrangers(QStringLiteral("clock")) == 0; }, waitMs));
    const qint64 droppedMs = leaving.elapsed();
    const Phase after = cell.measure(settleSeconds * 1000);
    qInfo("%d strangers, each asking for %d connections every 50 ms for %d s: they held %d connections together, "
          "were sent %lld bytes (%lld of them descriptions); their records were gone %lld ms after they left",
          strangerCount, NetworkDeviceManager::maxConnectionsOfAPeer, seconds, held, qint64(strangers.bytesIn),
          qint64(strangers.descriptionBytesIn), droppedMs);
    qInfo("  before: %s", qPrintable(quiet.text()));
    qInfo("  during: %s", qPrintable(flooded.text()));
    qInfo("  after they left: %s", qPrintable(after.text()));
}

void BenchFlood::lateComer(int earlier)
{
    Cell cell(0);
    QVERIFY(cell.isReady());
    const auto heldBy = [&cell](const QByteArray& stranger) {
        int held = 0;
        for (const Connection& record : cell.alpha->getDeviceInfo(QStringLiteral("clock")).outgoingConnections)
            held += record.deviceName.section(QLatin1Char('@'), 1) == QLatin1String(stranger);
        return held;
    };
    const auto allFor = [](const QByteArray& stranger) {
        return connectionQueries("createconnection", "clock", stranger, 0, NetworkDeviceManager::maxConnectionsOfAPeer);
    };
    const Phase quiet = cell.measure(quietSeconds * 1000);
    Strangers strangers;
    std::vector<QByteArray> queries;
    for (int i = 0; i < earlier; ++i) {
        const QByteArray name = "s" + QByteArray::number(i);
        // Each from an address of its own: one address may hold only a
        // share of the links of peers without rights.
        strangers.join(name, cell.alpha->port(), {}, addressOfStranger(i));
        queries.push_back(allFor(name));
    }
    QVERIFY(QTest::qWaitFor([&] { return cell.alpha->peers().size() == earlier + 1; }, waitMs));
    strangers.send([&queries](int stranger) { return queries.at(std::size_t(stranger)); });
    const Phase first = cell.measure(seconds * 500);
    const int heldFirst = cell.recordsOfStrangers(QStringLiteral("clock"));
    Strangers late;
    late.join("snew", cell.alpha->port(), {}, addressOfStranger(earlier));
    QElapsedTimer sinceLinked;
    sinceLinked.start();
    const QByteArray lateQueries = allFor("snew");
    late.send([&lateQueries](int) { return lateQueries; });
    int heldNew = 0;
    qint64 lastMadeMs = -1;
    const Phase then = cell.measure(0, [&] {
        const int held = heldBy("snew");
        if (held != heldNew) {
            heldNew = held;
            lastMadeMs = sinceLinked.elapsed();
        }
        return sinceLinked.elapsed() >= seconds * 500;
    });
    QList<int> heldEach;
    for (int i = 0; i < earlier; ++i)
        heldEach << heldBy("s" + QByteArray::number(i));
    const int heldThen = cell.recordsOfStrangers(QStringLiteral("clock"));
    strangers.leave();
    late.leave();
    const Phase after = cell.measure(settleSeconds * 1000, [&] { return cell.recordsOfStrangers("clock") == 0; });
    const auto [fewest, most] = std::minmax_element(heldEach.cbegin(), heldEach.cend());
    qInfo("%d strangers each asking for %d connections at once held %d together; one more linked after %d s and "
          "held %d, the last made %lld ms after it linked; the earlier ones then held %d to %d each, %d in all",
          earlier, NetworkDeviceManager::maxConnectionsOfAPeer, heldFirst, seconds / 2, heldNew, lastMadeMs, *fewest,
          *most, heldThen);
    qInfo("  before: %s", qPrintable(quiet.text()));
    qInfo("  while the first asked: %s", qPrintable(first.text()));
    qInfo("  after one more came: %s", qPrintable(then.text()));
    qInfo("  after they left: %s", qPrintable(after.text()));
}

void BenchFlood::churn()
{
    // One stranger makes and breaks a connection from each of 1,000 devices
    // in a loop, as fast as the host reads.
    constexpr int devices = 1000;
    std::vector<QByteArray> pairs;
    for (int i = 0; i < devices; ++i) {
        const QByteArray from = "d" + QByteArray::number(i);
        pairs.push_back(connectionQueries("createconnection", from, "s0", i, 1)
                        + connectionQueries("removeconnection", from, "s0", i, 1));
    }
    int next = 0;
    streamFromStrangers(QStringLiteral("churn over %1 devices").arg(devices), devices, 1, {}, 200, [&] {
        QByteArray chunk;
        for (int i = 0; i < 100; ++i) {
            chunk += pairs.at(std::size_t(next));
            next = (next + 1) % devices;
        }
        return chunk;
    });
}

void BenchFlood::renames()
{
    // A stranger renames its one device back and forth, as fast as the
    // host reads, while the host has 10,000 devices.
    constexpr int devices = 10000;
    DeviceInfo gen;
    gen.name = QStringLiteral("gen");
    gen.type = QStringLiteral("clock");
    const QByteArray chunk = (frame("Rdevicerenamed:gen/gen2") + frame("Rdevicerenamed:gen2/gen")).repeated(100);
    streamFromStrangers(QStringLiteral("renames with %1 devices on the host").arg(devices), devices, 1,
                        {gen.toByteArray()}, 200, [&chunk] { return chunk; });
}

void BenchFlood::streamFromStrangers(const QString& trial, int devices, int count,
                                     const QList<QByteArray>& descriptions, int perChunk,
                                     const std::function<QByteArray()>& chunk, Devices hostDevices)
{
    Cell cell(devices, {}, hostDevices);
    QVERIFY(cell.isReady());
    const Phase quiet = cell.measure(quietSeconds * 1000);
    Strangers strangers;
    for (int i = 0; i < count; ++i)
        strangers.join("s" + QByteArray::number(i), cell.alpha->port(), descriptions, addressOfStranger(i));
    QVERIFY(QTest::qWaitFor([&] { return cell.alpha->peers().size() == count + 1; }, waitMs));
    std::atomic<qint64> messages{0};
    strangers.stream([&] {
        messages += perChunk;
        return chunk();
    });
    const Phase during = cell.measure(seconds * 1000);
    const qint64 sent = messages;
    const int up = strangers.connected();
    const qint64 toStranger = strangers.bytesIn;
    const qint64 described = strangers.descriptionBytesIn;
    strangers.leave();
    const Phase after = cell.measure(settleSeconds * 1000);
    qInfo("%s for %d s: %d stranger(s) sent %lld messages (%lld a second) and were sent %lld bytes, %lld of them "
          "descriptions; %d of them still linked",
          qPrintable(trial), seconds, count, sent, sent / seconds, toStranger, described, up);
    qInfo("  before: %s", qPrintable(quiet.text()));
    qInfo("  during: %s", qPrintable(during.text()));
    qInfo("  after it left: %s", qPrintable(after.text()));
}

void BenchFlood::connectAndClose()
{
    // 300 connections, ten at a time, each closed by the stranger as soon as
    // it is made: a port scan or a health check.
    knockOn(QStringLiteral("connect and close"), 0, 300, 10, 0);
}

void BenchFlood::silentConnections()
{
    // 120 connections that send nothing, 30 at a time, each held open for a
    // second, on a host of 10,000 devices.
    knockOn(QStringLiteral("silent connections"), 10000, 120, 30, 1000);
}

void BenchFlood::knockOn(const QString& trial, int devices, int count, int atOnce, int holdMs)
{
    Cell cell(devices);
    QVERIFY(cell.isReady());
    const Phase quiet = cell.measure(quietSeconds * 1000);
    Strangers strangers;
    strangers.knock(cell.alpha->port(), count, atOnce, holdMs);
    const Phase during = cell.measure(seconds * 1000, [&] { return strangers.knocksDone == count; });
    QElapsedTimer joining;
    joining.start();
    strangers.join("s0", cell.alpha->port());
    const bool served = QTest::qWaitFor(
        [&] { return cell.alpha->peers().contains(QStringLiteral("s0")) && strangers.descriptionBytesIn > 0; },
        waitMs);
    const qint64 servedMs = joining.elapsed();
    const Phase after = cell.measure(settleSeconds * 1000);
    qInfo("%s, %d connections, %d at a time, each held %d ms, on a host of %d further devices: %d ended, %d of "
          "them closed by the host first",
          qPrintable(trial), count, atOnce, holdMs, devices, int(strangers.knocksDone), int(strangers.closedByHost));
    qInfo("  before: %s", qPrintable(quiet.text()));
    qInfo("  during: %s", qPrintable(during.text()));
    qInfo("  a new peer afterwards: %s", served ? qPrintable(QStringLiteral("served within %1 ms").arg(servedMs))
                                                : "NOT served");
    qInfo("  after: %s", qPrintable(after.text()));
}

void BenchFlood::readSlowly(int connectionsEach)
{
    // 100 strangers, each from an address of its own, say their version and
    // name, then take 32 kB every half second of what a host of 10,000
    // devices sends them, and send a keep-alive query as often.
    constexpr int strangerCount = 100;
    constexpr int devices = 10000;
    Cell cell(devices);
    QVERIFY(cell.isReady());
    // The strangers' links judge silence and slow reading as they would
    // among managers.
    defaultTimeouts();
    const Phase quiet = cell.measure(quietSeconds * 1000);
    EndedLinks ended;
    Strangers strangers;
    strangers.readSlowly(32 * 1024, 500);
    const qint64 joinedMs = benchClock.elapsed();
    for (int i = 0; i < strangerCount; ++i)
        strangers.join("s" + QByteArray::number(i), cell.alpha->port(), {}, addressOfStranger(i));
    if (connectionsEach > 0) {
        strangers.send([connectionsEach](int stranger) {
            return connectionQueries("createconnection", "clock", "s" + QByteArray::number(stranger), 0,
                                     connectionsEach);
        });
    }
    const Phase during = cell.measure(seconds * 1000);
    const int up = strangers.connected();
    const qint64 taken = strangers.bytesIn;
    const int held = cell.recordsOfStrangers(QStringLiteral("clock"));
    strangers.leave();
    const Phase after = cell.measure(settleSeconds * 1000);
    qInfo("%d slow readers, %d connections each, on a host of %d devices for %d s: they took %lld bytes and held "
          "%d connections at the end; %d links still up",
          strangerCount, connectionsEach, devices, seconds, taken, held, up);
    const QList<qint64> endedAt = ended.endedAtMs();
    if (!endedAt.isEmpty()) {
        // The most links that ended within any two seconds.
        int mostInTwoSeconds = 0;
        for (int first = 0, last = 0; last < endedAt.size(); ++last) {
            while (endedAt.at(last) - endedAt.at(first) > 2000)
                ++first;
            mostInTwoSeconds = qMax(mostInTwoSeconds, last - first + 1);
        }
        qInfo("  the first link ended %lld ms after they joined, the last %lld ms; at most %d within two seconds",
              endedAt.first() - joinedMs, endedAt.last() - joinedMs, mostInTwoSeconds);
    }
    ended.report();
    if (endedAt.isEmpty())
        qInfo("  the host ended no link");
    qInfo("  before: %s", qPrintable(quiet.text()));
    qInfo("  during: %s", qPrintable(during.text()));
    qInfo("  after they left: %s", qPrintable(after.text()));
}

void BenchFlood::relay()
{
    // A stranger without the key relays alpha's proof to beta as "alpha",
    // stays eight seconds and leaves.
    constexpr int stayMs = 8000;
    Cell cell(0, keyedCell);
    QVERIFY(cell.isReady());
    defaultTimeouts();
    const Phase quiet = cell.measure(quietSeconds * 1000);
    EndedLinks ended;
    Strangers stranger;
    QElapsedTimer since;
    since.start();
    stranger.relay(cell.alpha->port(), cell.betaPort());
    Counter::longestGapNs = 0;
    // Sampled as the phase looks: how long alpha was without its link to
    // beta.
    int upWhenLeaving = -1;
    qint64 withoutBetaMs = 0;
    qint64 lastLookMs = 0;
    // Until alpha and beta are linked again and the values flow.
    const Phase during = cell.measure(0, [&] {
        const qint64 now = since.elapsed();
        const bool linked = cell.alpha->peers().contains(QStringLiteral("beta"));
        if (!linked)
            withoutBetaMs += now - lastLookMs;
        lastLookMs = now;
        if (upWhenLeaving < 0 && now >= stayMs) {
            upWhenLeaving = stranger.connected();
            stranger.leave();
        }
        return now >= seconds * 1000 && linked && benchClock.nsecsElapsed() - Counter::lastAtNs < 1000000000;
    });
    const qint64 longestGapMs = Counter::longestGapNs / 1000000;
    const qint64 duringMs = since.elapsed();
    const Phase after = cell.measure(settleSeconds * 1000);
    qInfo("a stranger without the key relays alpha's proof to beta as \"alpha\" and leaves after %d ms: %d of its "
          "two links were up when it left; alpha was without its link to beta for %lld ms (looked at every 100 ms); "
          "beta received no value for %lld ms at most",
          stayMs, upWhenLeaving, withoutBetaMs, longestGapMs);
    ended.report("a manager");
    qInfo("  before: %s", qPrintable(quiet.text()));
    qInfo("  during its %lld ms: %s", duringMs, qPrintable(during.text()));
    qInfo("  after: %s", qPrintable(after.text()));
}

void BenchFlood::relayWithInjection_data()
{
    QTest::addColumn<bool>("injects");
    QTest::newRow("a query of its own") << true;
    QTest::newRow("every value changed") << false;
}

void BenchFlood::relayWithInjection()
{
    // A stranger without the key has alpha dial it under beta's name, as
    // alpha does when the stranger sends it beta's announcement, and relays
    // that whole link to beta, which grants alpha rights: both proofs are
    // genuine, and the honest peer's values pass through it from the start.
    // Then it adds a rename of beta's sink in alpha's name, or changes every
    // value it passes.
    QFETCH(bool, injects);
    Strangers stranger;
    // Each a cell of its own, so that alpha links to beta only through the
    // stranger until beta's own announcement reaches it.
    Cell cell(0, "cellKey=" + cellKey + "\ngrantedPeers=alpha\n", Devices::Idle,
              [&stranger](quint16 betaPort) {
                  // The relayed link judges silence as among managers: the
                  // stranger may keep alpha's end open once beta's is gone.
                  defaultTimeouts();
                  return stranger.relayWhenDialled(betaPort);
              });
    QVERIFY(cell.isReady());
    const Phase quiet = cell.measure(quietSeconds * 1000);
    EndedLinks ended;
    Newcomers newcomers(*cell.alpha, cellKey);
    QElapsedTimer since;
    since.start();
    Counter::longestGapNs = 0;
    Counter::foreign = 0;
    // Sampled as the phase looks.
    qint64 withoutBetaMs = 0;
    qint64 lastLookMs = 0;
    qint64 struckMs = -1;
    qint64 relayEndedMs = -1;
    qint64 announcedMs = -1000;
    const Phase during = cell.measure(0, [&] {
        newcomers.look();
        const qint64 now = since.elapsed();
        const bool linked = cell.alpha->peers().contains(QStringLiteral("beta"));
        if (!linked)
            withoutBetaMs += now - lastLookMs;
        lastLookMs = now;
        // A few values show that beta takes alpha's link through the relay.
        if (struckMs < 0 && stranger.relayedValues >= 5) {
            struckMs = now;
            if (injects)
                stranger.injectThroughRelay("Qrenamedevice/sink/stolen");
            else
                stranger.changeValues = true;
        }
        if (struckMs >= 0 && relayEndedMs < 0 && !stranger.relayUp())
            relayEndedMs = now - struckMs;
        // Beta announces itself every second, as discovery would tell alpha.
        if (relayEndedMs >= 0 && now - announcedMs >= 1000) {
            announcedMs = now;
            cell.alpha->remoteDmFound(QStringLiteral("beta"), QHostAddress(QHostAddress::LocalHost),
                                      cell.betaPort());
        }
        const bool flowing = benchClock.nsecsElapsed() - Counter::lastAtNs < 1000000000;
        return now >= seconds * 1000 && (struckMs < 0 || (relayEndedMs >= 0 && linked && flowing));
    });
    newcomers.stop();
    const qint64 longestGapMs = Counter::longestGapNs / 1000000;
    const qint64 duringMs = since.elapsed();
    const bool renamed = cell.betaHas(QStringLiteral("stolen"));
    const int relayedValues = stranger.relayedValues;
    stranger.leave();
    const Phase after = cell.measure(settleSeconds * 1000);
    QStringList servedMs;
    for (const qint64 ms : qAsConst(newcomers.servedMs))
        servedMs << QString::number(ms);
    if (struckMs < 0) {
        qInfo("a stranger without the key relaying alpha's link to beta: NO value passed through it in %lld ms",
              duringMs);
    } else {
        qInfo("a stranger without the key relaying alpha's link to beta %s after %d values passed through it "
              "(%lld ms): the relayed link ended %s; beta %s its sink; beta's sink received %d changed values; "
              "alpha was without its link to beta for %lld ms (looked at every 100 ms); beta received no value "
              "for %lld ms at most",
              injects ? "adds a rename of beta's sink in alpha's name" : "changes every value it passes",
              relayedValues, struckMs,
              relayEndedMs >= 0 ? qPrintable(QStringLiteral("%1 ms after that").arg(relayEndedMs)) : "NOT",
              renamed ? "RENAMED" : "kept", int(Counter::foreign), withoutBetaMs, longestGapMs);
    }
    qInfo("  a newcomer every %d ms proving its name was served %d of %d times, within %s ms; alpha dialled the "
          "stranger %d more times",
          Newcomers::intervalMs, int(newcomers.servedMs.size()), newcomers.tries,
          qPrintable(servedMs.join(QLatin1String(", "))), int(stranger.dialsRefused));
    ended.report("a manager");
    qInfo("  before: %s", qPrintable(quiet.text()));
    qInfo("  during its %lld ms: %s", duringMs, qPrintable(during.text()));
    qInfo("  after: %s", qPrintable(after.text()));
}

void BenchFlood::strangersHoldingData(int count)
{
    // Strangers without the key, each from an address of its own, send
    // their version, a nonce and 15 frames of 1 MiB, and open their link
    // again every 4.5 s, within the handshake's time-out.
    constexpr int megabytes = 15;
    Cell cell(0, keyedCell);
    QVERIFY(cell.isReady());
    defaultTimeouts();
    const Phase quiet = cell.measure(quietSeconds * 1000);
    EndedLinks ended;
    Strangers strangers;
    const QByteArray nonce = LinkAuthenticator(LinkAuthentication("not the key", QStringLiteral("s"))).nonceMessage();
    strangers.holdOpen(cell.alpha->port(), count, QHostAddress(QStringLiteral("127.0.1.1")), true,
                       [&nonce](int) { return frame("V1") + frame(nonce); }, frame("Q" + QByteArray(1024 * 1024 - 13, 'x')), megabytes, 4500);
    withNewcomers(QStringLiteral("%1 strangers, each from an address of its own, sending their version, a nonce and "
                                 "%2 x 1 MiB")
                      .arg(count)
                      .arg(megabytes),
                  cell, cellKey, strangers, quiet);
    ended.report();
}

void BenchFlood::oneAddressHoldsTheSlots()
{
    // As many connections as the host lets be in their handshake at once,
    // all from one address, say nothing; each is opened again every 4.5 s,
    // within the handshake's time-out.
    const int handshakes = ThreadedTcpServer::Limits::forThisProcess().unfinishedIncoming;
    Cell cell(0);
    QVERIFY(cell.isReady());
    defaultTimeouts();
    const Phase quiet = cell.measure(quietSeconds * 1000);
    EndedLinks ended;
    Strangers strangers;
    strangers.holdOpen(cell.alpha->port(), handshakes, QHostAddress(QHostAddress::LocalHost), false, {}, {}, 0, 4500);
    withNewcomers(QStringLiteral("%1 silent connections from one address, as many as may be in their handshake")
                      .arg(handshakes),
                  cell, QByteArray(), strangers, quiet);
    ended.report();
}

void BenchFlood::namedLinksFromOneAddress_data()
{
    QTest::addColumn<bool>("keyed");
    QTest::newRow("keyed") << true;
    QTest::newRow("unkeyed") << false;
}

void BenchFlood::namedLinksFromOneAddress()
{
    // 128 links from one address say their version, a name and a
    // keep-alive query, as a manager says before it is ready, but never
    // that they are ready nor, under a key, a nonce; each is opened again as
    // soon as the host ends it.
    QFETCH(bool, keyed);
    constexpr int links = 128;
    Cell cell(0, keyed ? keyedCell : QByteArray());
    QVERIFY(cell.isReady());
    defaultTimeouts();
    const Phase quiet = cell.measure(quietSeconds * 1000);
    EndedLinks ended;
    Strangers strangers;
    strangers.holdOpen(
        cell.alpha->port(), links, QHostAddress(QHostAddress::LocalHost), false,
        [](int link) { return frame("V1") + frame("Rname:s" + QByteArray::number(link)) + frame("KQ1"); }, {}, 0, 0);
    withNewcomers(QStringLiteral("%1 links from one address saying their version, a name and a keep-alive query, "
                                 "each opened again once ended (%2)")
                      .arg(links)
                      .arg(keyed ? QStringLiteral("keyed") : QStringLiteral("unkeyed")),
                  cell, keyed ? cellKey : QByteArray(), strangers, quiet);
    ended.report();
}

void BenchFlood::descriptionsBeforeReady_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("one stranger") << 1;
    QTest::newRow("thirty-two strangers") << 32;
}

void BenchFlood::descriptionsBeforeReady()
{
    // Strangers, each from an address of its own, say their version and a
    // name, then describe new devices as fast as the host reads, and never
    // say they are ready.
    QFETCH(int, count);
    Cell cell(0);
    QVERIFY(cell.isReady());
    defaultTimeouts();
    const Phase quiet = cell.measure(quietSeconds * 1000);
    EndedLinks ended;
    Strangers strangers;
    for (int i = 0; i < count; ++i)
        strangers.join("s" + QByteArray::number(i), cell.alpha->port(), {}, addressOfStranger(i), {}, false);
    // Made in the strangers' thread only.
    int next = 0;
    std::atomic<qint64> described{0};
    std::atomic<qint64> describedBytes{0};
    std::atomic<qint64> countedBytes{0};
    strangers.stream([&] {
        QByteArray chunk;
        DeviceInfo device;
        device.type = QStringLiteral("clock");
        for (int i = 0; i < 100; ++i) {
            device.name = QStringLiteral("g%1").arg(next++);
            const QByteArray payload = device.toByteArray();
            describedBytes += payload.size();
            countedBytes += RemoteDeviceManager::describedCost(device.name + QStringLiteral("@s0"), payload.size());
            chunk += frame("Rdevicechanged:" + payload);
        }
        described += 100;
        return chunk;
    });
    withNewcomers(QStringLiteral("%1 stranger(s), each from an address of its own, describing new devices before "
                                 "\"ready\"")
                      .arg(count),
                  cell, QByteArray(), strangers, quiet);
    qInfo("  they sent %lld descriptions, %lld bytes of payload (about %lld bytes as counted)", qint64(described),
          qint64(describedBytes), qint64(countedBytes));
    // What stays resident once they left is freed memory the allocator
    // keeps, or memory still held: returning the free part tells which.
    malloc_trim(0);
    qInfo("  resident once the allocator returned what is free: %ld MB", residentKiB() / 1024);
    ended.report();
}

void BenchFlood::withNewcomers(const QString& trial, Cell& cell, const QByteArray& key, Strangers& strangers,
                               const Phase& quiet)
{
    QElapsedTimer since;
    since.start();
    Newcomers newcomers(*cell.alpha, key);
    const Phase during = cell.measure(0, [&] {
        if (since.elapsed() >= seconds * 1000)
            return true;
        newcomers.look();
        return false;
    });
    newcomers.stop();
    const qint64 tookIn = strangers.bytesOut;
    const int opened = strangers.holdsOpened;
    const int closed = strangers.holdsClosedByHost;
    const int linksUp = strangers.holdsUp() + strangers.connected();
    const int peers = cell.alpha->peers().size();
    const int held = cell.recordsOfStrangers(QStringLiteral("clock"));
    strangers.leave();
    const Phase after = cell.measure(settleSeconds * 1000);
    QStringList servedMs;
    for (const qint64 ms : qAsConst(newcomers.servedMs))
        servedMs << QString::number(ms);
    qInfo("%s, for %d s: %d connections made, %d closed by the host, %lld bytes taken of them; a newcomer every %d "
          "ms from another address was served %d of %d times, within %s ms",
          qPrintable(trial), seconds, opened, closed, tookIn, Newcomers::intervalMs, int(newcomers.servedMs.size()),
          newcomers.tries, qPrintable(servedMs.join(QLatin1String(", "))));
    qInfo("  at the end: %d of the strangers' links up, the host counting %d peers (the honest one included); "
          "the strangers held %d connections together",
          linksUp, peers, held);
    qInfo("  before: %s", qPrintable(quiet.text()));
    qInfo("  during: %s", qPrintable(during.text()));
    qInfo("  after they left: %s", qPrintable(after.text()));
}

void BenchFlood::strangerEvery11s()
{
    // A stranger says its version, its name and that it is ready, and
    // leaves a second later, every 11 s, on a host of 50,000 devices in
    // its device thread: by then the host has dropped the descriptions it
    // kept for the last welcome, and describes every device again.
    constexpr int devices = 50000;
    constexpr int intervalMs = 11000;
    const int visits = qMax(3, seconds * 1000 / intervalMs);
    Cell cell(devices, {}, Devices::Running);
    QVERIFY(cell.isReady());
    const Phase quiet = cell.measure(quietSeconds * 1000);
    EndedLinks ended;
    Strangers strangers;
    QTimer leaving;
    leaving.setSingleShot(true);
    QObject::connect(&leaving, &QTimer::timeout, [&strangers] { strangers.leave(); });
    int visited = 0;
    const auto visit = [&] {
        if (visited >= visits)
            return;
        strangers.join("s" + QByteArray::number(visited++), cell.alpha->port());
        leaving.start(1000);
    };
    QTimer every;
    QObject::connect(&every, &QTimer::timeout, visit);
    visit();
    every.start(intervalMs);
    const Phase during = cell.measure(visits * intervalMs);
    every.stop();
    qInfo("a stranger linking every %d s, %d times, to a host of %d devices in its device thread; the honest peer "
          "%s linked at the end",
          intervalMs / 1000, visits, devices, cell.linked() ? "still" : "NOT");
    ended.report();
    qInfo("  before: %s", qPrintable(quiet.text()));
    qInfo("  during: %s", qPrintable(during.text()));
}

void BenchFlood::descriptionTexts_data()
{
    QTest::addColumn<int>("strangers");
    QTest::newRow("one peer") << 1;
    QTest::newRow("30 peers") << 30;
}

void BenchFlood::descriptionTexts()
{
    // Peers without rights send the text of their device's description,
    // 200 kB each time, as fast as the host reads it.
    QFETCH(int, strangers);
    DeviceInfo gen;
    gen.name = QStringLiteral("gen");
    gen.type = QStringLiteral("clock");
    const QByteArray chunk = frame("Rdevicedescription:gen/" + QByteArray(200 * 1000, 'x'));
    // The host runs its devices, as a host program does.
    streamFromStrangers(QStringLiteral("200 kB description texts"), 0, strangers, {gen.toByteArray()}, 1,
                        [&chunk] { return chunk; }, Devices::Running);
}

void BenchFlood::linkWhileInitialising()
{
    // The honest peer links while a host of 50,000 devices initialises them
    // in its device thread, and connects to its clock.
    constexpr int devices = 50000;
    QElapsedTimer initialising;
    initialising.start();
    Cell cell(devices, {}, Devices::Initialising);
    qint64 initialisedMs = cell.alpha->isInitialised() ? initialising.elapsed() : -1;
    QObject::connect(cell.alpha.get(), &DeviceManager::initialised, [&] { initialisedMs = initialising.elapsed(); });
    const Phase during = cell.measure(seconds * 1000);
    qInfo("the honest peer linking while a host of %d devices initialises: the host was initialised after %lld ms, "
          "the peer %s linked at the end",
          devices, initialisedMs, cell.linked() ? "still" : "NOT");
    qInfo("  from the link on: %s", qPrintable(during.text()));
}

int main(int argc, char* argv[])
{
    return exec<BenchFlood>(argc, argv,
                            {"-seconds", nullptr, 1, "bench_flood: -seconds takes a positive number", seconds});
}

#include "bench_flood.moc"
