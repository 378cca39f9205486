#!/usr/bin/env python3
"""A TCP relay that gives loopback the round trip, and optionally the rate, of a Wi-Fi link: every
byte is held back for a fixed time in each direction, and with a rate, no direction carries more
than that many bytes a second. Flow control of any kind (TCP's, HTTP/2's windows) then costs what
it would cost there: a sender that must wait for the other side's word waits a round trip.

    delay_relay.py <listen port> <target port> <one-way delay in ms> [<rate in MB/s>]

It listens on 127.0.0.1 and connects each client to 127.0.0.1:<target port>. What it holds per
direction is bounded (LIMIT, as a link's queue is): past it, it stops reading, and TCP's own flow
control holds the sender back."""

import asyncio
import sys

READ_BYTES = 64 * 1024
LIMIT = 4 * 1024 * 1024


async def carry(reader, writer, delay, rate):
    loop = asyncio.get_running_loop()
    line = asyncio.Queue()
    room = asyncio.Semaphore(LIMIT // READ_BYTES)
    link_free = 0.0  # when the link has sent what it took so far (with a rate)

    async def deliver():
        try:
            while True:
                due, data = await line.get()
                wait = due - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    writer.write_eof()
                    return
                writer.write(data)
                await writer.drain()
                room.release()
        except (ConnectionError, OSError):
            pass

    delivering = asyncio.create_task(deliver())
    try:
        while True:
            await room.acquire()
            data = await reader.read(READ_BYTES)
            sent = loop.time()
            if rate:
                link_free = max(link_free, sent) + len(data) / rate
                sent = link_free
            line.put_nowait((sent + delay, data))
            if not data:
                break
    except (ConnectionError, OSError):
        line.put_nowait((loop.time(), b""))
    await delivering


async def serve(client_reader, client_writer, target_port, delay, rate):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(carry(client_reader, server_writer, delay, rate),
                         carry(server_reader, client_writer, delay, rate))
    for w in (client_writer, server_writer):
        w.close()


async def main():
    listen_port, target_port, delay_ms = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    rate = float(sys.argv[4]) * 1e6 if len(sys.argv) > 4 else 0.0
    server = await asyncio.start_server(
        lambda r, w: serve(r, w, target_port, delay_ms / 1000, rate), "127.0.0.1", listen_port)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    asyncio.run(main())
