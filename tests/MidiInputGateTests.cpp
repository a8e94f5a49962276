/*
 * Checks that a gate lets calls through only between open() and close(), and that close() does not
 * return while a call is still running inside pass(). One thread stays inside a delivery while a
 * second one closes the gate, and atomic flags tell each how far the other has come.
 */
#include "midi/MidiInputGate.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (MidiInputGate, CloseWaitsForADeliveryUnderWayAndNoneFollows)
{
    MidiInputGate gate;
    std::atomic<int> deliveries { 0 };

    gate.pass ([&] { ++deliveries; });
    EXPECT_EQ (deliveries, 0) << "nothing passes before the input is started";

    gate.open();

    std::atomic<bool> deliveryStarted { false }, closerStarted { false }, closed { false };
    std::atomic<bool> closedBeforeDeliveryEnded { false };

    std::thread input ([&]
                       {
                           gate.pass ([&]
                                      {
                                          deliveryStarted = true;
                                          MessageLoop::waitFor ([&] { return closerStarted.load(); }, 5000, false);

                                          // Give close() every chance to return too early.
                                          MessageLoop::waitFor ([&] { return closed.load(); }, 50, false);
                                          // Read while the delivery is still inside pass(). If
                                          // close() had returned by now, closed would be set, and
                                          // the 50 allowed above gives it time to be.
                                          closedBeforeDeliveryEnded = closed.load();
                                          ++deliveries;
                                      });
                       });

    // The closer starts only once the delivery is inside the gate; otherwise close() could come
    // first and the delivery would be turned away.
    ASSERT_TRUE (MessageLoop::waitFor ([&] { return deliveryStarted.load(); }, 5000, false));

    std::thread closer ([&]
                        {
                            closerStarted = true;
                            gate.close();
                            closed = true;
                        });

    input.join();
    closer.join();

    EXPECT_FALSE (closedBeforeDeliveryEnded) << "close() returned while a delivery was still running";
    EXPECT_EQ (deliveries, 1);

    gate.pass ([&] { ++deliveries; });
    EXPECT_EQ (deliveries, 1) << "nothing passes once closed";
}
