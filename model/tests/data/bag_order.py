#!/usr/bin/env python3
"""Independent model of the order in which a property bag writes its pairs, for golden test bytes.

A bag keeps its pairs in a case-insensitive hash map with 31 buckets. The hash of an 8-bit key is the
CRC-32 of its bytes, 'A'..'Z' lowered, each byte followed by a zero byte; the bucket is hash mod 31;
a new entry goes to the head of its bucket's chain. The bag enumerates bucket 0 upward, each chain
from its head.

Usage: bag_order.py KEY...   (keys in the order they are set) prints the keys in written order;
       bag_order.py --record NAME prints the written order of a record's keys (names below).
"""
import sys
import zlib


def key_hash(key: str) -> int:
    data = bytearray()
    for ch in key.encode("latin-1"):
        if ord("A") <= ch <= ord("Z"):
            ch += 32
        data += bytes([ch, 0])
    return zlib.crc32(bytes(data)) & 0xFFFFFFFF


def written_order(keys, buckets=31):
    chains = [[] for _ in range(buckets)]
    for k in keys:
        chains[key_hash(k) % buckets].insert(0, k)
    return [k for chain in chains for k in chain]


# The keys each record sets, in the order it sets them.
RECORDS = {
    "request": "Version RequestHandle ConnectHandle OR_ObjectName OR_Verb SR_OptionalLength SR_Result "
    "SR_ErrorCode SR_ErrorMessage RequestRawHeaders ResponseRawHeaders RequestCameFromCache "
    "ResponseCameFromCache OriginCallBack IsAsyncConnect ObjGUID TimeStart TimeEnd URL RedirectURL "
    "Request_Stage ProcessName IE_PageID PageTitle ResponseContent_ReadLength Socket_SendSize "
    "Socket_RecvSize Socket_RemoteAddr Socket_LocalAddr Starred".split(),
    "cache": "EntryType UseCount SourceUrlName LocalFileName LastSyncTime LastModifiedTime LastAccessTime "
    "HitRate HeaderInfo FileSize FileExtension ExpireTime ExemptDelta URLInCache".split(),
}


if __name__ == "__main__":
    keys = RECORDS[sys.argv[2]] if sys.argv[1:2] == ["--record"] else sys.argv[1:]
    for k in written_order(keys):
        print(k)
